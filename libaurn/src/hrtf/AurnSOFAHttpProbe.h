#pragma once

#include <string>

namespace Aurn
{

/// Asks an OPeNDAP server for the DDS of an address before netCDF opens it: netCDF takes its
/// HTTP timeouts only from its rc files (HTTP.TIMEOUT, HTTP.CONNECTTIMEOUT) and would otherwise
/// wait minutes on a dead host. No redirects are followed; proxies are those of the environment.
/// Control threads only.
class SOFAHttpProbe
{
public:
    /// True when address + ".dds" answers HTTP status 200 within the timeouts; otherwise false
    /// with curl's error or "HTTP status <n>" in cause.
    static bool Probe(const std::string& address, std::string& cause);

    /// The connection and total timeouts in milliseconds (10 s and 30 s unless set); for tests.
    static void SetTimeouts(long connectMilliseconds, long totalMilliseconds);
};

} // namespace Aurn
