#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>

#include "core/link_file.h"

namespace ondrel::test {

void ScriptedPrompter::Record(Shown::Kind kind, const QString& title, const QString& text) {
    shown.push_back({kind, title, text});
    if (whileShowing) {
        showing = true;
        whileShowing();
        showing = false;
    }
}

bool ScriptedPrompter::Question(const QString& title, const QString& text) {
    Record(Shown::Question, title, text);
    if (boxes) return boxes->Question(title, text);
    if (answers_.empty()) return false;
    bool a = answers_.front();
    answers_.pop_front();
    return a;
}

Prompter::SaveChoice ScriptedPrompter::AskSave(const QString& title, const QString& text) {
    Record(Shown::Question, title, text);
    if (boxes) return boxes->AskSave(title, text);
    if (saveAnswers_.empty()) return SaveChoice::Cancel;
    const SaveChoice a = saveAnswers_.front();
    saveAnswers_.pop_front();
    return a;
}

void ScriptedPrompter::Warning(const QString& title, const QString& text) {
    Record(Shown::Warning, title, text);
}

void ScriptedPrompter::Information(const QString& title, const QString& text) {
    Record(Shown::Information, title, text);
}

QStringList ScriptedPrompter::Texts() const {
    QStringList out;
    for (const auto& s : shown) out << s.text;
    return out;
}

TestProgram::TestProgram() {
    QDir(root_.path()).mkpath(QStringLiteral("prog"));
    QDir().mkpath(LinkFolderFor(Folder()));
    ctx = std::make_unique<AppContext>(Folder(), prompter, clock, waitCursor, end);
}

void TestProgram::WriteIni(const QByteArray& bytes) const { WriteBytes(IniPath(), bytes); }

void TestProgram::WriteIniText(const QStringList& lines) const {
    WriteIni(ToCp932(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
}

LocalTsa::LocalTsa() : server_(std::make_unique<QProcess>()) {
    const QString script = QStringLiteral(ONDREL_TESTS_DIR "/support/tsa.py");
    if (QProcess::execute(QStringLiteral("python3"),
                          {script, QStringLiteral("make"), dir_.path()}) != 0)
        return;
    server_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_->start(QStringLiteral("python3"), {script, QStringLiteral("serve"), dir_.path()});
    if (!server_->waitForReadyRead(20000)) return;
    port_ = server_->readLine().trimmed().toInt();
}

LocalTsa::~LocalTsa() { Stop(); }

QString LocalTsa::Url() const { return QStringLiteral("http://127.0.0.1:%1/tsa").arg(port_); }

void LocalTsa::Answer(const QString& mode) const {
    WriteBytes(dir_.filePath(QStringLiteral("mode")), mode.toUtf8());
}

QStringList LocalTsa::Requests() const {
    return QString::fromUtf8(ReadBytes(dir_.filePath(QStringLiteral("requests"))))
        .split(u'\n', Qt::SkipEmptyParts);
}

void LocalTsa::Stop() {
    if (server_->state() != QProcess::NotRunning) {
        server_->kill();
        server_->waitForFinished(5000);
    }
}

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

QStringList TreeListing(const QString& root) {
    QStringList all;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next().mid(root.size());
    all.sort();
    return all;
}

QByteArray ToCp932(const QString& text) {
    QStringEncoder enc("windows-31j");
    return enc.encode(text);
}

}  // namespace ondrel::test
