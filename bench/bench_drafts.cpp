// The draft of a 100 000-character memo: what the window's thread spends
// handing it over, and the whole keep until it is on disk, against writing
// the same bytes with open, write, fsync and rename.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/drafts.h"
#include "core/page_memo.h"
#include "median.h"

using namespace ondrel;

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::perror(what);
    std::exit(1);
}

// The floor: the same bytes made durable by hand, every call checked.
void RawWrite(const QByteArray& path, const QByteArray& bytes) {
    const QByteArray temp = path + ".new";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "open");
    Check(::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size(), "write");
    Check(::fsync(fd) == 0, "fsync");
    Check(::close(fd) == 0, "close");
    Check(::rename(temp.constData(), path.constData()) == 0, "rename");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));

    // A page holding a long memo, edited.
    QString text;
    for (int i = 0; text.size() < 100000; ++i)
        text += QStringLiteral("食事療法の説明、第%1回。血圧の記録を続ける。\n").arg(i);
    text.truncate(100000);
    PageMemo memo;
    CommonRecord stored;
    stored.MainKey = 1;
    stored.CreDate = QStringLiteral("2026/12/10");
    std::array<QString, kCategoryCount> raw;
    memo.Show(0, stored, raw);
    memo.TextChanged(0, text);

    DraftWriter writer;
    DraftBook book(writer, home.path());
    book.Open(QString());
    auto keep = [&] {
        Draft d;
        d.chart = FullChartNo(12345);
        d.base = BaseChartNo(1234);
        d.memo = memo.ToRecord(0);
        d.typedAt = QDateTime::currentDateTime();
        book.Keep(std::move(d));
    };
    auto written = [&] {
        const auto drafts = ReadDrafts(DraftFilePath(home.path(), QString()));
        return drafts.size() == 1 && drafts.front().memo.LText[0].size() >= text.size();
    };

    const int runs = 50;
    keep();  // the folder made, the first file written
    writer.Flush();
    // The window's share: the memo taken and handed to the writer, each run
    // from an idle writer.
    std::vector<double> own;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        keep();
        own.push_back(t.nsecsElapsed() / 1e9);
        writer.Flush();
    }
    std::sort(own.begin(), own.end());
    Check(written(), "draft");

    const QByteArray bytes = EncodeDrafts(ReadDrafts(DraftFilePath(home.path(), QString())));
    const QByteArray floorPath = QFile::encodeName(home.path() + QStringLiteral("/floor.json"));
    const bench::Paired whole = bench::MedianPairs(
        [&] {
            keep();
            writer.Flush();
        },
        [&] { RawWrite(floorPath, bytes); }, runs);
    Check(written() && writer.Failure() == std::nullopt, "draft");

    std::printf("%-34s %9.1f µs %12s %7s  %s\n", "draft handed over (100 000 chars)",
                own[own.size() / 2] * 1e6, "-", "-", "≤ 16 ms, off the input path");
    std::printf("%-34s %9.1f µs %9.1f µs %6.2f×  %s\n", "draft on disk (100 000 chars)",
                whole.ours * 1e6, whole.floor * 1e6, whole.ratio, "≤ 16 ms");
    return 0;
}
