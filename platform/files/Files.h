#pragma once
// File services for the alert log: writing files all or nothing
// (AtomicWrite.h), looking for a file (FileSearch.h), making directories
// (Directories.h) and asking for write access (WriteAccess.h). Paths are GBK
// texts. As every platform call, each of them throws ThreadEnded when the
// calling worker's end was requested; a change already under way is finished
// first.

#include "platform/files/AtomicWrite.h"
#include "platform/files/Directories.h"
#include "platform/files/FileSearch.h"
#include "platform/files/WriteAccess.h"
