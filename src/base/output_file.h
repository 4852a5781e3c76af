// A file that a run writes, owned whole by one object from its creation to its rename: every
// file Tolvane and tolvane-dryrun write goes through it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Created empty, written in blocks and committed once. Every failure of the system throws
// std::system_error, naming the file as given ("create NAME: reason", "write", "close",
// "rename").
//
// A regular file, or a new name, is written as a hidden temporary file in the folder of the
// file it replaces, which Commit() renames over it after a checked close: a player never finds
// half a file under the output's name. The new file takes the old one's permissions (never its
// setuid or setgid bit) and, where the system lets it, its owner and group; a symbolic link
// stays and the file it names is replaced. An object destroyed without Commit(), or a process
// stopped by a signal that would end it, removes the temporary file and leaves an existing file
// as it was.
//
// A name for a descriptor the process holds (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is
// written through that descriptor as it is open, so that a file opened for appending is
// appended to; any other name that is not a regular file (a FIFO, a device, a terminal) is
// opened and written straight. On Windows, so are the device names that every folder holds
// (NUL, CON, COM1, aux.txt), and a replace that another run or a reader holds up is tried again
// for up to two seconds.
//
// Two output files may be written at once (the SVF and the XSVF file of one run): the signal
// handler knows a temporary file for each.
class OutputFile {
public:
    explicit OutputFile(const std::string &name);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    void Write(const char *bytes, std::size_t size);
    // Closes the file, checking the close, and gives the finished file its name. Nothing can
    // be written afterwards.
    void Commit();

private:
    void Discard();

    std::string name_;      // as given: every report names it
    std::FILE *file_;       // null once committed
    std::string folder_;    // the folder of target_ and temporary_, as reports name it
    std::string target_;    // the name in folder_ that Commit() replaces; empty when straight
    std::string temporary_; // the name in folder_ being written
    int folderDescriptor_;  // folder_ held open, so that long paths and signals need no path
    int pendingSlot_;       // where the signal handler finds temporary_; -1 for none
};

// Installs the signal handlers that remove the temporary file of a stopped run; the first
// OutputFile does it, and a program that must not end with success when stopped before
// (Windows' default Ctrl-C handler may exit with 0) calls it at start. A signal the process
// ignores stays ignored.
void HandleStopSignals();

// Whether the two names are one file, by device and inode after every link: a FIFO, a device
// or an open descriptor's name included. A name the system cannot look up is no file.
bool IsSameFile(const std::string &first, const std::string &second);

// The name of the file that writing NAME replaces, each symbolic link followed (a relative
// target from the link's own folder), so that two names of one file yet to be made are told
// apart from two files; NAME itself where it is written straight. A name the system cannot look
// up throws as creating it would.
std::string ReplacedName(const std::string &name);

// Whether writing the two names would write one file: the same file by any of its names
// (IsSameFile), or one name of a file yet to be made, a symbolic link to it included. Throws as
// ReplacedName does.
bool AreOneOutput(const std::string &first, const std::string &second);
