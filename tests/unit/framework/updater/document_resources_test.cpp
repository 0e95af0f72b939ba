/*
 * Checks DocumentResources, which files typed objects under the document that added them,
 * identified by label, window number and document number. get and close work only for that exact
 * document and the stored type. An add whose predicate says a document is no longer shown releases
 * that document's objects, and an add made for such a document keeps nothing.
 */
#include "document_resources.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using Table = fw::DocumentResources<std::string, std::shared_ptr<int>>;

// The predicate captures this and reads documents when it is called, so changing documents later
// changes what later adds see. Shown must outlive the table's use of the predicate.
struct Shown {
    std::set<std::uint64_t> documents; // of the window "controls" (window number 1)
    std::function<bool(const fw::DocumentRef&)> predicate() {
        return [this](const fw::DocumentRef& d) { return documents.count(d.document) != 0; };
    }
};

fw::DocumentRef controls(std::uint64_t document) {
    return {"controls", 1, document};
}

TEST(DocumentResources, OnlyTheDocumentGivenAnObjectMayUseOrCloseIt) {
    Table table;
    Shown shown{{1}};
    const std::uint64_t update = table.add(controls(1), std::string("4.19.0"), shown.predicate());
    EXPECT_EQ(table.get<std::string>(controls(1), update), "4.19.0");
    // The right document asking for the wrong stored type gets nothing.
    EXPECT_EQ(table.get<std::shared_ptr<int>>(controls(1), update), std::nullopt) << "another kind";
    // Each entry differs from controls(1) in one field: document number, window number or label.
    const fw::DocumentRef others[] = {controls(2), {"controls", 2, 1}, {"workspace-acme", 1, 1}};
    for (const auto& other : others) {
        EXPECT_EQ(table.get<std::string>(other, update), std::nullopt) << other.label << other.document;
        EXPECT_FALSE(table.close(other, update)) << other.label << other.document;
    }
    EXPECT_TRUE(table.close(controls(1), update));
    EXPECT_EQ(table.get<std::string>(controls(1), update), std::nullopt);
}

// A page reloaded while it held a downloaded package: the package goes when objects come for the
// next document, and one made for a document already gone is not kept at all.
TEST(DocumentResources, WhatDocumentsThatAreGoneHeldIsLetGoOf) {
    Table table;
    Shown shown{{1}};
    auto package = std::make_shared<int>(7);
    std::weak_ptr<int> watch = package;
    (void)table.add(controls(1), std::move(package), shown.predicate());
    EXPECT_FALSE(watch.expired());
    // Document 1 is no longer shown, as after a reload.
    shown.documents = {2};
    const std::uint64_t late = table.add(controls(1), std::make_shared<int>(8), shown.predicate());
    EXPECT_TRUE(watch.expired()) << "the old document's package is freed";
    EXPECT_EQ(table.get<std::shared_ptr<int>>(controls(1), late), std::nullopt);
    const std::uint64_t fresh = table.add(controls(2), std::string("4.19.0"), shown.predicate());
    // Only the object added for document 2 remains.
    EXPECT_EQ(table.size(), 1U);
    EXPECT_EQ(table.get<std::string>(controls(2), fresh), "4.19.0");
}

} // namespace
