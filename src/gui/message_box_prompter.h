/*
 * Declares the Prompter that answers through Qt message boxes; open_ counts the boxes shown at
 * this moment, so IsShowing holds while any box is up, nested ones too.
 */
#pragma once

#include "core/prompter.h"

class QWidget;

namespace ondrel {

class MessageBoxPrompter final : public Prompter {
  public:
    bool Question(const QString& title, const QString& text) override;
    SaveChoice AskSave(const QString& title, const QString& text) override;
    void Warning(const QString& title, const QString& text) override;
    void Information(const QString& title, const QString& text) override;
    void Beep() override;
    bool IsShowing() const override { return open_ > 0; }

  private:
    int open_ = 0;
};

}  // namespace ondrel
