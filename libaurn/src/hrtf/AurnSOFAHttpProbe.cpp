#include "hrtf/AurnSOFAHttpProbe.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

namespace Aurn
{

namespace
{
std::atomic<long> connectTimeout{10000};
std::atomic<long> totalTimeout{30000};

// curl's own limit on a connection when none is set.
constexpr long defaultConnectTimeout = 300000;

// The DDS itself is not kept: only whether it arrives.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Called once the connection stands, before the request goes out.
int connected(void* reached, char*, char*, int, int)
{
    *static_cast<bool*>(reached) = true;
    return CURL_PREREQFUNC_OK;
}

// A limit in milliseconds as seconds: "30 s", "0.6 s".
std::string seconds(long milliseconds)
{
    std::string text = std::to_string(milliseconds / 1000);
    std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "." + fraction;
    return text + " s";
}

// Which limit ran out: the connection's (curl takes the smaller of both while it connects), or
// the total one, before or during the answer.
std::string timedOut(bool reached, long status, long connect, long total)
{
    if (!reached)
    {
        const long limit = connect > 0 ? connect : defaultConnectTimeout;
        return "no connection to the server within " + seconds(total > 0 && total < limit ? total : limit);
    }
    if (status == 0)
        return "the server did not answer within " + seconds(total);
    return "the server did not finish its answer within " + seconds(total);
}
} // namespace

void SOFAHttpProbe::SetTimeouts(long connectMilliseconds, long totalMilliseconds)
{
    connectTimeout.store(connectMilliseconds);
    totalTimeout.store(totalMilliseconds);
}

SOFAHttpProbe::Result SOFAHttpProbe::Probe(const std::string& address, std::string& cause)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        cause = "cannot start an http request";
        return Result::Unanswered;
    }
    const long connect = connectTimeout.load();
    const long total = totalTimeout.load();
    char error[CURL_ERROR_SIZE] = {};
    bool reached = false;
    const std::string url = address + ".dds";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &reached);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code == CURLE_OPERATION_TIMEDOUT)
    {
        cause = timedOut(reached, status, connect, total);
        return Result::Unanswered;
    }
    if (code != CURLE_OK)
    {
        cause = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
        return Result::Unanswered;
    }
    if (status != 200)
    {
        cause = "HTTP status " + std::to_string(status);
        return Result::Refused;
    }
    return Result::Served;
}

} // namespace Aurn
