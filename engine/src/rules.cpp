#include "loomwick/engine/rules.h"

#include <algorithm>

#include "loomwick/engine/text_rules.h"

namespace loomwick::engine {

const FileType* Rules::findFileType(std::string_view key) const {
  const auto row = std::ranges::find_if(fileTypes, [key](const FileType& type) {
    return equalsIgnoringAsciiCase(type.identifier, key);
  });
  return row == fileTypes.end() ? nullptr : &*row;
}

const Group* Rules::findGroup(std::string_view groupId) const {
  const auto row = std::ranges::find_if(groups, [groupId](const Group& group) {
    return equalsIgnoringAsciiCase(group.groupId, groupId);
  });
  return row == groups.end() ? nullptr : &*row;
}

}  // namespace loomwick::engine
