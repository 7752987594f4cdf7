#pragma once
// A core dump of a program that holds a key would hold the key, and plain
// media: the programs turn dumps off before they read a key or show a window.
void DisableCoreDumps();
