// The server's odd answers, shared by the tests of every kind of download: statuses without a body,
// redirects, partial content nobody asked for, bodies cut short or without end, encoded bodies. None
// of them is the file, whatever its status says.
#pragma once

#include "TestSupport.h"

#include <string>
#include <vector>

namespace vmtest
{
velmarine::FaultRule bodiless (int status, int failFirst = -1);
velmarine::FaultRule redirectTo (const std::string& location, int failFirst = -1);
/** 206 for a plain GET, over the first bytes of the file; 0 sends the whole file that way. */
velmarine::FaultRule unaskedPartial (long long bytes, int failFirst = -1);
/** A chunked body that stops after these bytes without its final chunk; at the file's size every byte arrives. */
velmarine::FaultRule chunkedCut (long long bytes, int failFirst = -1);
/** A chunked body repeating the file until the client hangs up or this many bytes went out. */
velmarine::FaultRule endless (long long bound = 4LL << 30);
/** The file gzip-compressed (written beside it on the server), sent with "Content-Encoding: gzip"
    although every request asks for identity. */
velmarine::FaultRule gzipped (DemoServer& demo, const std::string& path, int failFirst = -1);

/** A redirect to a scheme the installer never follows. */
extern const std::string ftpLocation;

/** The file on the server's disk for a served path. */
juce::File served (DemoServer& demo, const std::string& path);

struct OddAnswer
{
    const char* name;
    velmarine::FaultRule rule;
};

/** Every answer to a request for path that isn't the whole file, for every request of it. */
std::vector<OddAnswer> answersThatAreNotTheFile (DemoServer& demo, const std::string& path);
} // namespace vmtest
