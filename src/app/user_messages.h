// What the register's user reads when a command fails: the engine's and the framework's English
// messages (which stay as they are underneath, for the tool and for programs that match them)
// turned into Russian texts that say what happened and what to do, naming the register's folder
// where the user has to look. Only a message the table does not know goes along as the detail,
// for the administrator; a translated one has none, so the user reads no English.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace xdbf::app {

class TDesktop;

struct TUserMessage {
  std::string text;    // Russian, for the user
  std::string detail;  // the engine's message when it has no translation; else empty
};

// The Russian text for an engine, framework or run-time message. A message raised by a named
// dataset ("xDbf1: ...") is read without its name. A message the table does not know gets a
// general text, and the message itself as the detail. The register's folder is the process's
// current one, where the program works.
TUserMessage UserMessage(std::string_view message);

// What the user reads when a table announced a production index file that is not there: its
// link was removed (the table opens without it), and sorting by a column makes it again.
std::string MissingIndexMessage(std::string_view table_file_name);

// Shows the message in the desktop's error box, translated.
void ReportError(TDesktop& desktop, QWidget* parent, std::string_view message);

// The values of the placeholders (%s, %d, %x) when the text is the pattern filled in, as the
// engine's Format() fills it; nothing when it is not.
std::optional<std::vector<std::string>> MatchMessage(std::string_view pattern,
                                                     std::string_view text);

}  // namespace xdbf::app
