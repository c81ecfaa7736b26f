#pragma once
// The programs write UTF-8.  On a Windows console, whatever its code page,
// that text must still show as written; pipes and files get the bytes
// unchanged on every platform.

// Call once at the start of main: on Windows, standard output and standard
// error that are consoles are relayed to the console as UTF-16 until exit.
// Elsewhere it does nothing.
void UseUtf8Console();
