#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a run tells its front end while it goes: progress texts and messages.
namespace loomwick::engine {

inline constexpr std::string_view kErrorConditionMessage = "Error condition";
inline constexpr std::string_view kCreatingIndexText = "Creating index file...";
inline constexpr std::string_view kFinishedText = "Finished processing files";

enum class MessageKind {
  Usage,           // the session text was refused; nothing was read or written
  Error,           // something could not be done (a file, the index, the rules database)
  Warning,         // done, but the user may lose something (a page-name clash, an abandoned rule)
  ErrorCondition,  // a rule with an unknown Type; the line passed it unchanged
  Notice,          // said once for the user to know (e.g. waiting for another run); no failure
  // A warning about the rules as a whole (a file type or group without its row, a Constraints
  // row no file can meet), said once per run. It counts as a warning; a front end that shows each
  // message in a box may pass it over, since a classic run says nothing of the kind.
  Advice,
};

struct RunMessage {
  MessageKind kind = MessageKind::Error;
  std::string text;       // shown as is, e.g. "Error condition"
  std::string detail;     // extra words for a log line, e.g. "constraint row 7 has Type 9"
  std::string file;       // the input file name it concerns, or empty
  std::int64_t line = 0;  // 1-based input line it concerns, or 0
  // For an ErrorCondition: when not 0, the message stands for this many more lines of one rule
  // in one file, which were not reported one by one; `text` says so in full.
  std::uint64_t more = 0;
};

// Receives what a run reports. Calls are made on the thread that runs runSession, in order.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void progress(std::string_view /*text*/) {}
  // The run goes on when this returns, so a front end may wait here for the user.
  virtual void message(const RunMessage& /*message*/) {}
};

}  // namespace loomwick::engine
