// What a save leaves on disk: the exact bytes with ordinary permissions, nothing after a cancel,
// the old content after a failure, and no temporary file in any case.
#include "save_fixture.hpp"

#include "files/chosen_file.hpp"

#include "fw/base64.hpp"

#include "test_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>

namespace nuvek::testing {
namespace {

using Entries = std::set<std::string>;

// The umask can only be read by setting it, so this sets it to 0, restores the previous value at
// once, and returns that value.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Mixed CRLF and LF line endings and multi-byte characters are written byte for byte, and shorter
// new content leaves no tail of the old. Then all 256 byte values make the round trip through
// Base64.
TEST_F(SaveTest, SavesTheExactBytesOverAnExistingFile) {
    write("notes.txt", "old content that is longer than the new one");
    const std::string text = "line one\r\nline two\nZürich \xe2\x80\x94 done";
    EXPECT_EQ(save_as("notes.txt", {{"name", "notes.txt"}, {"content", text}}), saved_answer(true));
    EXPECT_EQ(read("notes.txt"), text); // no byte-order mark, line endings untouched
    // The dialog was asked once, with the name the page suggested.
    EXPECT_EQ(t->sim->dialog_requests(), std::vector<std::string>{"notes.txt"});

    std::string every_byte;
    for (int b = 0; b < 256; ++b) {
        every_byte.push_back(static_cast<char>(b));
    }
    auto args = nlohmann::json{{"name", "data.bin"}, {"content", fw::base64_encode(every_byte)}};
    args["encoding"] = "base64";
    EXPECT_EQ(save_as("data.bin", args), saved_answer(true));
    EXPECT_EQ(read("data.bin"), every_byte);

    EXPECT_EQ(entries(), (Entries{"notes.txt", "data.bin"}));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "data.bin").c_str(), &info), 0);
    // A newly created file gets 0666 without the umask bits, e.g. 0644 under a 022 mask.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~current_umask());
}

// Replacing an existing file keeps its mode, where a new file would get 0666 without the umask
// bits.
TEST_F(SaveTest, AReplacedDocumentKeepsItsPermissions) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
        // to_string prints the mode in decimal, so the files are named private-384.txt and
        // private-416.txt.
        const std::string file = "private-" + std::to_string(mode) + ".txt";
        write(file, "old");
        ASSERT_EQ(::chmod((dir / file).c_str(), mode), 0);
        EXPECT_EQ(save_as(file, {{"name", file}, {"content", "new"}}), saved_answer(true));
        EXPECT_EQ(read(file), "new");
        struct stat info {};
        ASSERT_EQ(::stat((dir / file).c_str(), &info), 0);
        // Streams the actual mode in octal into the failure message.
        EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << (info.st_mode & 07777);
    }
}

// A host that may write the folder but may not give a file to another owner (an ordinary user, or
// root without CAP_CHOWN) refuses to take another user's document over.
TEST(SaveOverAnotherUsersFile, IsRefusedAndLeavesTheFileAsItWas) {
    // Only root can chown files to other users, so the setup needs an effective uid of 0.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's file can only be set up by root";
    }
    // Each writer runs inside the run_in_child callback, before write_destination. The checks
    // after the callback run with the test's own privileges.
    for (void (*writer)() : {fw::test::become_nobody, fw::test::drop_chown_capability}) {
        fw::test::TestDir dir;
        // The folder goes to uid and gid 65534, and the file to 4321 with mode 0666. The file is
        // writable by anyone, but its owner differs from the writer.
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        const auto target = dir.path() / "report.txt";
        fw::test::write_file(target, "theirs");
        ASSERT_EQ(::chown(target.c_str(), 4321, 4321), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        const auto run = fw::test::run_in_child([&] {
            writer();
            auto saved = files::write_destination(target.string(), "mine");
            // The callback reports "saved", or the error text that write_destination returned.
            return saved ? std::string("saved") : saved.error();
        });
        EXPECT_EQ(run.report, "The file could not be replaced. Your original file has not changed.");
        EXPECT_EQ(fw::test::read_file(target), "theirs");
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        // The unchanged owner shows that the file was neither rewritten nor swapped for one owned
        // by the writer.
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(fw::test::entries(dir.path()), std::vector<std::string>{"report.txt"});
    }
}

// Empty content still creates a zero-byte file. 2,000,000 bytes is the largest utf8 content
// accepted, and an explicit null encoding acts as utf8.
TEST_F(SaveTest, EmptyAndLargestUtf8Documents) {
    EXPECT_EQ(save_as("empty.txt", {{"name", "empty.txt"}, {"content", ""}}), saved_answer(true));
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.txt"), 0u);

    const std::string largest(2'000'000, 'q');
    EXPECT_EQ(save_as("large.txt", {{"name", "large.txt"}, {"content", largest}, {"encoding", nullptr}}),
              saved_answer(true));
    EXPECT_EQ(read("large.txt"), largest);
}

// Only the path chosen in the dialog is written. The suggested name is just what the dialog was
// asked with.
TEST_F(SaveTest, TheUserMaySaveUnderAnotherName) {
    EXPECT_EQ(save_as("chosen by user.txt", {{"name", "suggested.txt"}, {"content", "abc"}}),
              saved_answer(true));
    EXPECT_EQ(entries(), Entries{"chosen by user.txt"});
    EXPECT_EQ(t->sim->dialog_requests(), std::vector<std::string>{"suggested.txt"});
}

TEST_F(SaveTest, CancellingAnswersFalseAndCreatesNothing) {
    write("kept.txt", "kept");
    // A nullopt answer is the user cancelling the dialog.
    t->sim->answer_dialog(std::nullopt);
    EXPECT_EQ(save({{"name", "kept.txt"}, {"content", "new"}}), saved_answer(false));
    EXPECT_EQ(entries(), Entries{"kept.txt"});
    EXPECT_EQ(read("kept.txt"), "kept");
}

// A directory at the chosen path makes the save fail with the replace text and leaves the
// directory and its contents as they were.
TEST_F(SaveTest, AFolderAtTheDestinationIsNotReplaced) {
    std::filesystem::create_directory(dir / "folder");
    write("folder/inside.txt", "inside");
    EXPECT_EQ(save_as("folder", {{"name", "folder"}, {"content", "new"}}),
              error_answer("The file could not be replaced. Your original file has not changed."));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_EQ(read("folder/inside.txt"), "inside");
    EXPECT_EQ(entries(), Entries{"folder"}); // no temporary file left behind
}

TEST_F(SaveTest, DestinationsThatCannotTakeAFile) {
    const nlohmann::json args = {{"name", "a.txt"}, {"content", "x"}};
    // An empty path, a relative path and the root folder are refused as Invalid destination before
    // anything is written.
    for (const std::string path : {"", "relative.txt", "/"}) {
        SCOPED_TRACE("'" + path + "'");
        t->sim->answer_dialog(path);
        EXPECT_EQ(save(args), error_answer("Invalid destination"));
    }
    // A parent folder that does not exist is reported as unavailable, and nothing is created.
    EXPECT_EQ(save_as("missing/a.txt", args), error_answer("The destination is unavailable"));
    EXPECT_TRUE(entries().empty());
}

// Thirty saves are queued from one window while dialogs are held. The loop answers them one at a
// time. It checks that only one dialog is ever open, that no save answers before its dialog does,
// and that each answer reaches the call whose suggested name opened the dialog.
TEST_F(SaveTest, AWindowShowsOneDialogAtATimeAndEachCallGetsItsOwnAnswer) {
    t->sim->hold_dialogs();
    std::vector<std::shared_ptr<std::optional<nlohmann::json>>> saves;
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        saves.push_back(t->call_async(acme, "save_workspace_file",
                                      {{"name", "doc-" + n + ".txt"}, {"content", "document " + n}}));
    }
    auto answered = [&] {
        std::set<std::size_t> done;
        // The result slots are read through on_main, on the main thread.
        t->on_main([&] {
            for (std::size_t i = 0; i < saves.size(); ++i) {
                if (saves[i]->has_value()) {
                    done.insert(i);
                }
            }
        });
        return done;
    };
    std::set<std::size_t> shown;
    for (std::size_t step = 0; step < saves.size(); ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(t->wait_for([&] { return t->sim->dialog_requests().size() == step + 1; }));
        EXPECT_EQ(t->sim->open_dialogs(), 1u);
        EXPECT_EQ(answered(), shown);
        // The dialog's suggested name tells whose it is (calls take their turn as they reach it).
        const std::string name = t->sim->dialog_requests().back();
        // Suggested names are doc-N.txt. substr(4) starts at N and stoul stops at the dot, so
        // doc-12.txt gives call 12.
        const std::size_t call = std::stoul(name.substr(4));
        ASSERT_TRUE(shown.insert(call).second) << name;
        // Every third one is saved, under a name of the user's; the others are cancelled.
        const bool save = step % 3 == 0;
        const std::string kept = "kept-" + std::to_string(call);
        t->sim->answer_dialog(save ? std::optional<std::string>((dir / kept).string()) : std::nullopt);
        ASSERT_TRUE(t->wait_for([&] { return answered() == shown; }));
        t->on_main([&] { EXPECT_EQ(**saves[call], saved_answer(save)); });
        if (save) {
            EXPECT_EQ(read(kept), "document " + std::to_string(call));
        }
    }
    EXPECT_EQ(entries().size(), 10u);

    // Another window's save has a dialog of its own meanwhile; once a window is gone, its waiting
    // saves end without a dialog.
    t->add_window("workspace-beta", service + "/org/beta/app");
    // acme's first save opens a dialog and its second waits behind it. Beta's save still opens a
    // second dialog, so the turns are kept per window.
    auto open = t->call_async(acme, "save_workspace_file", {{"name", "open.txt"}, {"content", "x"}});
    ASSERT_TRUE(t->wait_for([&] { return t->sim->open_dialogs() == 1; }));
    auto waiting = t->call_async(acme, "save_workspace_file", {{"name", "waiting.txt"}, {"content", "x"}});
    auto beta =
        t->call_async("workspace-beta", "save_workspace_file", {{"name", "beta.txt"}, {"content", "x"}});
    ASSERT_TRUE(t->wait_for([&] { return t->sim->open_dialogs() == 2; }));
    // Destroying acme ends its waiting save with Save interrupted, and that save never asks for a
    // dialog. The two dialogs already open still need answers.
    t->on_main([&] { EXPECT_TRUE((*t->app).destroy(acme).ok()); });
    ASSERT_TRUE(t->wait_for([&] {
        bool done = false;
        t->on_main([&] { done = waiting->has_value(); });
        return done;
    }));
    t->on_main([&] { EXPECT_EQ(**waiting, error_answer("Save interrupted")); });
    // One cancel for each of the two open dialogs.
    t->sim->answer_dialog(std::nullopt);
    t->sim->answer_dialog(std::nullopt);
    ASSERT_TRUE(t->wait_for([&] {
        bool done = false;
        t->on_main([&] { done = open->has_value() && beta->has_value(); });
        return done;
    }));
    t->on_main([&] {
        EXPECT_EQ(**open, saved_answer(false));
        EXPECT_EQ(**beta, saved_answer(false));
    });
    const auto requests = t->sim->dialog_requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "waiting.txt"), 0);
    EXPECT_EQ(t->sim->open_dialogs(), 0u);
}

// A save still waiting for its turn when its document ends (the page moved on, its web process
// ended) ends with "Save interrupted" and never gets a dialog. The dialog already open stays, over
// the window that asked, and what the user picks there is still written.
TEST_F(SaveTest, SavesWaitingWhenTheirDocumentEndsGetNoDialog) {
    // Each case ends acme's document in its own way while one save has its dialog open and another
    // waits behind it.
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"navigated", [&] { EXPECT_TRUE(t->sim->navigate(acme, service + "/org/acme/app/other")); }},
        {"its web process ended", [&] { t->sim->process_failure(acme, 0); }},
    };
    t->sim->hold_dialogs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string opened = std::string("open-") + c.name + ".txt";
        const std::string queued = std::string("queued-") + c.name + ".txt";
        auto open = t->call_async(acme, "save_workspace_file", {{"name", opened}, {"content", "open"}});
        ASSERT_TRUE(t->wait_for([&] { return t->sim->open_dialogs() == 1; }));
        auto waiting = t->call_async(acme, "save_workspace_file", {{"name", queued}, {"content", "old"}});
        c.end();
        ASSERT_TRUE(t->wait_for([&] {
            bool done = false;
            t->on_main([&] { done = waiting->has_value(); });
            return done;
        }));
        t->on_main([&] { EXPECT_EQ(**waiting, error_answer("Save interrupted")); });
        EXPECT_EQ(t->sim->open_dialogs(), 1u);
        // The open dialog gets a path, and its content is written even though the document has
        // ended.
        t->sim->answer_dialog((dir / opened).string());
        ASSERT_TRUE(t->wait_for([&] {
            bool done = false;
            t->on_main([&] { done = open->has_value(); });
            return done;
        }));
        t->on_main([&] { EXPECT_EQ(**open, saved_answer(true)); });
        EXPECT_EQ(read(opened), "open");
        t->sim->drain();
        const auto requests = t->sim->dialog_requests();
        // Once the simulator's pending work is drained, the queued name must never have reached a
        // dialog.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), queued), 0);
        EXPECT_EQ(t->sim->open_dialogs(), 0u);
        // Restores the workspace URL so that the next case starts on the organisation's page.
        t->sim->set_url(acme, service + "/org/acme/app");
    }
    // One dialog per case was shown, each with the acme window as its parent.
    const auto parents = t->sim->dialog_parents();
    EXPECT_EQ(parents, std::vector<std::string>(parents.size(), acme));
    EXPECT_EQ(parents.size(), 2u);
}

// When posting to the main loop fails, write_chosen_file completes with an empty optional instead
// of a result, shows no dialog and writes nothing.
TEST_F(SaveTest, NothingIsDeliveredWhenTheMainLoopCannotShowTheDialog) {
    // The body answers "Save interrupted" when the save delivers no result; this is the save as the
    // body awaits it, with a main loop that takes no more work.
    t->sim->fail("post");
    std::promise<std::optional<fw::Result<bool>>> delivered;
    fw::App app = *t->app;
    // The coroutine takes App by value, so it holds its own copy across its suspension.
    auto task = [](fw::App app, std::promise<std::optional<fw::Result<bool>>>& out) -> fw::Task {
        out.set_value(co_await files::write_chosen_file(app, app.current_document(acme), "a.txt", "bytes"));
    };
    app.spawn(task(app, delivered));
    auto future = delivered.get_future();
    // The five-second bound keeps a task that never completes from hanging the test.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto result = future.get();
    // Failures are cleared before the checks so that the fixture's TearDown runs with posting
    // working again.
    t->sim->clear_failures();
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(t->sim->dialog_requests().empty());
    EXPECT_TRUE(entries().empty());
}

} // namespace
} // namespace nuvek::testing
