// What the program sets up in its process before it writes anything. The
// build picks the file behind it: posix/process_setup.cpp for the stand-in's
// systems, windows/process_setup.cpp for Windows.
#pragma once

/// Keeps a write into a pipe whose reader has gone from killing the process:
/// the write fails instead and the stream marks itself bad.
void IgnoreBrokenPipes();
