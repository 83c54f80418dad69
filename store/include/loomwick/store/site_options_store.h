#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The site options' rows of GlobalDefs (ID = the option's id, Content = its value), for the
// desktop program's Site Options tab. An option without a row has its default value.
namespace loomwick::store {

struct SiteOptionValue {
  std::string id;
  std::string value;
};

// How long a call waits for another program's lock before it fails: short, since the desktop
// program calls these on its window thread.
inline constexpr std::chrono::milliseconds kSiteOptionsWait{250};

// The stored value of each option of engine::kSiteOptions that has a row (the first row, in table
// order, whose ID matches case-blind), in the order of kSiteOptions. Throws loomwick::Error naming
// the file and what failed.
[[nodiscard]] std::vector<SiteOptionValue> readSiteOptions(
    const std::filesystem::path& path, std::chrono::milliseconds wait = kSiteOptionsWait);

// Stores the given values in one transaction: a value equal to its option's default, or empty,
// removes that option's rows; any other value is written into the option's rows, or a new row.
// Ids not among kSiteOptions are refused. Throws loomwick::Error; then nothing was changed.
void saveSiteOptions(const std::filesystem::path& path, const std::vector<SiteOptionValue>& values,
                     std::chrono::milliseconds wait = kSiteOptionsWait);

}  // namespace loomwick::store
