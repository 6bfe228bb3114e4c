#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/proxy/InfoFetcher.h"
#include "core/proxy/ProxyAddress.h"
#include "core/proxy/ProxyRandom.h"
#include "core/support/StringList.h"

namespace cloakline {

class TKTSettings;

struct TProxyRec {
    std::string IP;
    std::string Port;
    std::string Country_Short;
    std::string Country_Long;
    std::string Latitude;
    std::string Longitude;
    bool IsSuper = false;
    // Only an address field written as a URL sets these; the gateway alone
    // uses them, so they never reach a browser, the panel or the log.
    TProxyScheme Scheme = TProxyScheme::Http;
    std::string User;
    std::string Password;

    bool HasAddress() const { return !IP.empty(); }
    // host:port, the text the browsers are pointed at.
    std::string ProxyText() const { return IP + ":" + Port; }
    bool NeedsGateway() const { return Scheme != TProxyScheme::Http || !User.empty() || !Password.empty(); }
    // What the gateway dials; nullopt when host or port is not well formed.
    std::optional<TProxyAddress> UpstreamAddress() const;
    friend bool operator==(const TProxyRec&, const TProxyRec&) = default;
};

enum class TProxyRange { KNormal = 0, KSuper = 1, KAll = 2 };

// Parses one proxy line: "host:port|country name|code|longitude|latitude".
// Missing fields read as empty. An address field written as a URL
// ("socks5://user:pass@host:port") that does not parse gives no address
// and no port.
TProxyRec ParseProxyLine(std::string_view line, bool isSuper);

// The proxy lists that the server supplies through the settings, the proxies
// handed out so far and the fake location. Main thread only.
class TProxyManager {
  public:
    using TNotifyEvent = std::function<void(TProxyManager& sender)>;

    // settings, fetcher and random must outlive the manager.
    TProxyManager(TKTSettings& settings, IInfoFetcher& fetcher, IProxyRandom& random);
    ~TProxyManager();
    TProxyManager(const TProxyManager&) = delete;
    TProxyManager& operator=(const TProxyManager&) = delete;

    bool LoadSettings();

    // Leaves result alone when aIndex is outside aSL.
    static void GetProxyRec(const TStringList& aSL, std::int32_t aIndex, bool aIsSuper, TProxyRec& result);
    // These two see only the records that GetIdleProxy could hand out: not
    // an address field written as a URL that does not parse, and while the
    // gateway is off, none that only the gateway can use.
    void GetCountryList(TStringList* aSL) const;
    std::int32_t GetcountryListCount(std::string_view aCountry, bool aIncludeSuper) const;
    std::string GetCountryShort(std::string_view aCountryLong) const;
    std::string GetCountryLong(std::string_view aCountryShort) const;
    void GetCountryPosition(std::string_view aCountryLong, std::string& aLongi, std::string& aLati) const;
    void OrganizeUsedList(std::string_view aCountry, bool aIncludeSuper);
    // Shuffles both lists in place with this manager's draws.
    void RandomSort(TStringList& aNSL, TStringList& aSSL, bool aIncludeSuper);
    TProxyRec GetIdleProxy(std::string_view aCountry, bool aClearUsed, TProxyRange aRange, bool aChange);

    void GetCurrentLocalInfo();
    void Touch(const TProxyRec& aPR);

    const TStringList& LocalInfo() const { return FLocalInfo; }
    // The value of the named line of the last local-information answer.
    std::string LocalInfoValue(std::string_view name) const { return FLocalInfo.Value(name); }
    const TStringList& NormalProxyList() const { return FNormalProxyList; }
    const TStringList& SuperProxyList() const { return FSuperProxyList; }
    const TStringList& UsedProxyList() const { return FUsedProxyList; }
    void ClearUsedProxyList();
    const std::string& TargetCountry() const { return FTargetCountry; }
    void SetTargetCountry(std::string_view code) { FTargetCountry = code; }
    // Whether the local gateway may carry the proxies that only it can use
    // (SOCKS5, credentials). On by default; while off, such records are
    // never handed out, nor counted when deciding that a country is used up,
    // nor do their countries appear in GetCountryList.
    void SetGatewayAvailable(bool available) { FGatewayAvailable = available; }
    bool GatewayAvailable() const { return FGatewayAvailable; }
    const TProxyRec& TargetProxy() const { return FTargetProxy; }
    void SetTargetProxy(const TProxyRec& rec) { FTargetProxy = rec; }
    void SetOnGetCurrentLocalInfo(TNotifyEvent handler) { FOnGetCurrentLocalInfo = std::move(handler); }

  private:
    // Who can use a record: a browser pointed straight at it, only the
    // gateway, or nobody (an address field written as a URL that does not
    // parse).
    enum class TReach { Direct, GatewayOnly, Nobody };
    struct ParsedList {
        std::vector<TProxyRec> Records;
        std::vector<TReach> Reach;
        void Rebuild(const TStringList& lines, bool isSuper);
    };

    void LoadNormalProxyList();
    void LoadSuperProxyList();
    void DeleteEmptyLines();
    void LoadProxyList(std::string_view settingName, TStringList& list);
    bool CanHandOut(TReach reach) const;
    bool CanHandOut(const TProxyRec& rec) const;
    bool IsUsed(std::string_view ip) const;
    void MarkUsed(const std::string& ip);
    std::int32_t CountUsedMatching(const ParsedList& list, std::string_view aCountry) const;
    void LocalInfoGot(const std::string& aRet);
    TOnInfoGot GuardedHandler(void (TProxyManager::*handler)(const std::string&));

    TKTSettings& FSettings;
    IInfoFetcher& FFetcher;
    IProxyRandom& FRandom;

    TStringList FLocalInfo;
    TStringList FNormalProxyList;
    TStringList FSuperProxyList;
    TStringList FUsedProxyList;
    std::string FTargetCountry;
    TProxyRec FTargetProxy;
    TNotifyEvent FOnGetCurrentLocalInfo;
    bool FGatewayAvailable = true;

    // Parsed once per load; the lists above stay the source of truth.
    ParsedList FNormalParsed;
    ParsedList FSuperParsed;
    // Lower-cased copy of FUsedProxyList, for case-insensitive lookups in O(1).
    std::unordered_set<std::string> FUsedIndex;
    // Answers of requests still under way hold a weak reference to this; once
    // the manager is gone they are dropped.
    std::shared_ptr<TProxyManager*> FAlive;
};

}  // namespace cloakline
