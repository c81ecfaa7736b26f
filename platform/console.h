#pragma once
// The programs write UTF-8.  On a Windows console, whatever its code page,
// that text must still show as written; pipes and files get the bytes
// unchanged on every platform.

// Call once at the start of main: on Windows, standard output and standard
// error that are consoles are relayed to the console as UTF-16 until exit.
// Elsewhere it does nothing.
void UseUtf8Console();

// Call at the start of a window program's main: on Windows such a program
// has no console, and its --help, --version and start-up errors then go to
// the console of the command line that started it (output redirected to a
// file or pipe stays where it is).  Elsewhere it does nothing.
void AttachParentConsole();
