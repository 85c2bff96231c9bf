#include "core/modules.h"

#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace ondrel {

void* ModuleEntry(const QString& fileName, const char* builtPath, const char* entry, QString* why) {
    // The program's own path, also for a tool that made no QCoreApplication.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString here = QFileInfo(exe).absolutePath();
    QStringList places{here + u'/' + fileName, here + QStringLiteral("/modules/") + fileName,
                       here + QStringLiteral("/../lib/ondrel/modules/") + fileName};
    if (builtPath) places << QString::fromUtf8(builtPath);
    QString problem;
    for (const QString& place : places) {
        if (!QFileInfo::exists(place)) continue;
        // Loaded once: a second dlopen of the same file returns the same handle.
        void* module = ::dlopen(QFile::encodeName(place).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            problem = QString::fromLocal8Bit(::dlerror());
            continue;
        }
        if (void* found = ::dlsym(module, entry)) return found;
        problem = place + QStringLiteral(": no entry point");
    }
    *why = problem.isEmpty() ? fileName + QStringLiteral(" not found") : problem;
    return nullptr;
}

}  // namespace ondrel
