#pragma once
// Files being written that are of no use until done (a stored key under its
// hidden name), for the tool's signal watcher to remove when a signal ends
// the process: an interrupted command leaves none behind.
#include <string>

// Before the file is made, so that no moment goes unguarded.
void AddUnfinishedFile(const std::string& path);
void ForgetUnfinishedFile(const std::string& path);
// Removes them all, once, just before the process ends: a writer that adds
// one afterwards waits for the end.
void RemoveUnfinishedFiles();
