// The permission model of the page commands: the program's manifest, the framework's manifests
// as far as they are granted, and the resolved grants of the two capabilities.
#pragma once

#include "fw/permissions.hpp"

#include <map>
#include <string>

namespace nuvek {

std::map<std::string, fw::PermissionManifest> build_manifests();
fw::GrantMap build_grants(const std::map<std::string, fw::PermissionManifest>& manifests);

} // namespace nuvek
