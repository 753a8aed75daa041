// A command that may take a while (a report over the whole register, a search, a sort): for
// its life the mouse pointer is the busy cursor, and the clicks and keys the user made while it
// ran are dropped when it ends instead of running afterwards as commands nobody meant any more.
#pragma once

namespace xdbf::app {

class TBusyCommand {
 public:
  TBusyCommand();
  // Restores the cursor after dropping the input that came in meanwhile.
  ~TBusyCommand();
  TBusyCommand(const TBusyCommand&) = delete;
  TBusyCommand& operator=(const TBusyCommand&) = delete;
};

}  // namespace xdbf::app
