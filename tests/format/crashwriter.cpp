// Rewrites one file through LocalFsBackend for ever, alternating between the
// two crash contents, and prints one "." after each completed write. The crash
// test kills it at random moments and checks what is left on the disk.
//
//   format_crash_writer <root> <relative path>

#include "format/localfsbackend.h"

#include "crashcontent.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: format_crash_writer <root> <relative path>\n");
        return 2;
    }
    tolvi::format::LocalFsBackend backend(QString::fromLocal8Bit(argv[1]));
    const QString path = QString::fromLocal8Bit(argv[2]);
    const QByteArray contents[] = {crashContent(0), crashContent(1)};
    try {
        for (unsigned i = 1;; ++i) {
            backend.write(path, contents[i % 2]);
            std::fputc('.', stdout);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
