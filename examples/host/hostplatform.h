// SPDX-License-Identifier: MIT
// What tarn-host does differently on POSIX systems and on Windows: how it names files, tells
// two names of one file apart and writes its text.
#ifndef TARN_HOSTPLATFORM_H
#define TARN_HOSTPLATFORM_H

class QByteArray;
class QString;

namespace HostPlatform {

// Keeps the command line for the file names that its decoded arguments cannot carry (on POSIX
// systems, bytes that are no text in the locale's encoding).
void setCommandLine(int argc, char **argv);

// Whether the command-line argument can be used as a file name as it was given.
bool nameIsExact(const QString &argument);

// The whole file named by the argument (a FIFO or a process substitution read to its end).
bool readFile(const QString &argument, QByteArray *bytes, QString *error);

// Whether both arguments name one existing file, however each is spelled.
bool sameFile(const QString &left, const QString &right);

// The path as the system shows it: absolute, with its own separators.
QString shownPath(const QString &path);

// The error of the last failed call as the system keeps it (errno on POSIX systems,
// GetLastError() on Windows, where the library's export reports its errors the same way), and
// the system's words for it.
void clearError();
int lastError();
QString errorText(int error);

enum class Stream { Output, Error };

// Writes text whole: UTF-8 into pipes and files, UTF-16 to a Windows console. False when it
// could not be written (lastError() says why).
bool write(Stream stream, const QString &text);

} // namespace HostPlatform

#endif
