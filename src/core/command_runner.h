#pragma once

#include <functional>
#include <utility>

namespace ondrel {

// The one place the main window's commands start. A command runs to its end
// before another starts: a second click, a timer's tick, or a date-list row
// the program itself moves while one runs is not a command of its own.
// Commands never let the user's input in while they run (only painting),
// so what runs is always this runner's to know.
class CommandRunner {
  public:
    struct Waits {
        // A call that waits on another machine is under way (its wait paints
        // the windows, and their timers tick).
        std::function<bool()> call;
        // A question or a dialog waits for the user's answer.
        std::function<bool()> answer;
    };
    CommandRunner() = default;
    explicit CommandRunner(Waits waits) : waits_(std::move(waits)) {}

    // Runs a user's command unless one is under way: then nothing runs, false.
    bool Run(const std::function<void()>& command);
    // Runs a timer's job when nothing runs and nothing waits for an answer;
    // false, nothing run, otherwise (the next tick tries again).
    bool RunWhenIdle(const std::function<void()>& job);
    // The same, also while a question or a dialog is open: work that the
    // user cannot see (writing the access log, filling the search index).
    bool RunBetweenCommands(const std::function<void()>& job);

    // Marks the program at work for its length: a step a command takes, also
    // when a test takes it directly. Steps nest.
    class Work {
      public:
        explicit Work(CommandRunner& runner) : runner_(runner) { ++runner_.depth_; }
        ~Work() { --runner_.depth_; }
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

      private:
        CommandRunner& runner_;
    };

    // A command, a step or a call is under way.
    bool Running() const { return depth_ > 0 || (waits_.call && waits_.call()); }
    bool Idle() const { return !Running() && !(waits_.answer && waits_.answer()); }

    // The command's error trap: only the outermost one tells the user of a
    // busy database, once, unless the command said it was told already.
    class Trap {
      public:
        explicit Trap(CommandRunner& runner) : runner_(runner) { ++runner_.traps_; }
        ~Trap() { --runner_.traps_; }
        Trap(const Trap&) = delete;
        Trap& operator=(const Trap&) = delete;
        bool Outermost() const { return runner_.traps_ == 1; }

      private:
        CommandRunner& runner_;
    };
    // A busy database met by what follows was told already (the link bar's
    // patient held for a memo not written): the trap stays quiet once.
    void SetBusyTold(bool told) { quiet_ = told; }
    // Whether the trap is to tell it; the quiet is used up either way.
    bool TellBusy() { return !std::exchange(quiet_, false); }

  private:
    int depth_ = 0;
    int traps_ = 0;
    bool quiet_ = false;
    Waits waits_;
};

}  // namespace ondrel
