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

// The DDS itself is not kept: only whether it arrives.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}
} // namespace

void SOFAHttpProbe::SetTimeouts(long connectMilliseconds, long totalMilliseconds)
{
    connectTimeout.store(connectMilliseconds);
    totalTimeout.store(totalMilliseconds);
}

bool SOFAHttpProbe::Probe(const std::string& address, std::string& cause)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        cause = "cannot start an http request";
        return false;
    }
    char error[CURL_ERROR_SIZE] = {};
    const std::string url = address + ".dds";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout.load());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeout.load());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
    {
        cause = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
        return false;
    }
    if (status != 200)
    {
        cause = "HTTP status " + std::to_string(status);
        return false;
    }
    return true;
}

} // namespace Aurn
