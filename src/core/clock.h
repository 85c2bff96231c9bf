#pragma once

#include <QDate>
#include <QDateTime>
#include <QThread>
#include <functional>

namespace ondrel {

// "Today" for new memos, the age and the print range, and "now" for the
// access log and the backups; tests set their own.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual QDate Today() const = 0;
    virtual QDateTime Now() const = 0;
    // Waits a short moment (the link file's second read).
    virtual void Pause(int ms) const = 0;
};

class SystemClock final : public Clock {
  public:
    QDate Today() const override { return QDate::currentDate(); }
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    void Pause(int ms) const override { QThread::msleep(ulong(ms)); }
};

class FixedClock final : public Clock {
  public:
    explicit FixedClock(QDate today) : today_(today) {}
    QDate Today() const override { return today_; }
    // The day set, at the time of day it is (records keep their order).
    QDateTime Now() const override { return QDateTime(today_, QTime::currentTime()); }
    // Tests decide what happens meanwhile (a file rewritten).
    void Pause(int) const override {
        if (onPause) onPause();
    }
    void Set(QDate today) { today_ = today; }
    std::function<void()> onPause;

  private:
    QDate today_;
};

}  // namespace ondrel
