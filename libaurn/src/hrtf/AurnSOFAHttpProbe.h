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
    /// What the request came to: Served (HTTP status 200), Refused (the server answered another
    /// status, "HTTP status <n>" in cause) or Unanswered (no HTTP answer came; cause says why).
    enum class Result
    {
        Served,
        Refused,
        Unanswered
    };

    /// Requests address + ".dds" within the timeouts. An Unanswered cause names a timeout with
    /// its limit ("no connection to the server within 10 s", "the server did not answer within
    /// 30 s", "the server did not finish its answer within 30 s"), and any other failure (an
    /// unknown host, a refused connection, a reply that is no HTTP) with curl's error.
    static Result Probe(const std::string& address, std::string& cause);

    /// The connection and total timeouts in milliseconds (10 s and 30 s unless set); for tests.
    static void SetTimeouts(long connectMilliseconds, long totalMilliseconds);
};

} // namespace Aurn
