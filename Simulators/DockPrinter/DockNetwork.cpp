/*
 * Converts between the platform's view of Wi-Fi access points and the dock's own settings types,
 * and decides which stored profile can join which access point. FaceOf and AccessPointOf translate
 * field by field between the two enum families; FaceOf leaves key material out, while
 * AccessPointOf carries the keys over and stamps a radio number. ScanOf groups access points that
 * share a nonzero radio into one scanned network, and AccessPointsOf undoes that grouping by
 * handing out fresh radio numbers. CanJoin compares a station's settings with a translated access
 * point, and ChooseNetwork tries each profile against each access point in order.
 */
#include "Simulators/DockPrinter/DockNetwork.h"

#include <map>

namespace Simulators::Dock {

namespace {

// Fills only SSID, channel, mode and the network and data modes. Keys stay at their defaults,
// which is why a scan never shows key material. Any mode other than ad hoc maps to infrastructure.
WifiSettings FaceOf(const Platform::AccessPoint& a) {
    WifiSettings face;
    face.ssid = a.ssid;
    face.channel = a.channel;
    face.mode = a.mode == Platform::WifiMode::AdHoc ? WifiMode::Adhoc : WifiMode::Infrastructure;
    switch (a.authentication) {
        case Platform::WifiAuthentication::Open:
            face.network = NetworkMode::Open;
            break;
        case Platform::WifiAuthentication::Shared:
            face.network = NetworkMode::Shared;
            break;
        case Platform::WifiAuthentication::WpaPsk:
            face.network = NetworkMode::WpaPsk;
            break;
    }
    switch (a.encryption) {
        case Platform::WifiEncryption::None:
            face.data = DataMode::None;
            break;
        case Platform::WifiEncryption::Wep64:
            face.data = DataMode::Wep64;
            break;
        case Platform::WifiEncryption::Wep128:
            face.data = DataMode::Wep128;
            break;
        case Platform::WifiEncryption::Tkip:
            face.data = DataMode::Tkip;
            break;
        case Platform::WifiEncryption::Aes:
            face.data = DataMode::Aes;
            break;
    }
    return face;
}

// The inverse of FaceOf, plus the WEP keys, the WPA key and the given radio. ScanOf treats radio 0
// as a radio shared with nothing.
Platform::AccessPoint AccessPointOf(const WifiSettings& face, unsigned radio) {
    Platform::AccessPoint a;
    a.ssid = face.ssid;
    a.channel = face.channel;
    a.mode = face.mode == WifiMode::Adhoc ? Platform::WifiMode::AdHoc : Platform::WifiMode::Infrastructure;
    switch (face.network) {
        case NetworkMode::Open:
            a.authentication = Platform::WifiAuthentication::Open;
            break;
        case NetworkMode::Shared:
            a.authentication = Platform::WifiAuthentication::Shared;
            break;
        case NetworkMode::WpaPsk:
            a.authentication = Platform::WifiAuthentication::WpaPsk;
            break;
    }
    switch (face.data) {
        case DataMode::None:
            a.encryption = Platform::WifiEncryption::None;
            break;
        case DataMode::Wep64:
            a.encryption = Platform::WifiEncryption::Wep64;
            break;
        case DataMode::Wep128:
            a.encryption = Platform::WifiEncryption::Wep128;
            break;
        case DataMode::Tkip:
            a.encryption = Platform::WifiEncryption::Tkip;
            break;
        case DataMode::Aes:
            a.encryption = Platform::WifiEncryption::Aes;
            break;
    }
    a.wepKeys = face.wepKeys;
    a.wpaKey = face.wpaKey;
    a.radio = radio;
    return a;
}

}  // namespace

std::vector<ScannedNetwork> ScanOf(const std::vector<Platform::AccessPoint>& inRange) {
    std::vector<ScannedNetwork> networks;
    // Maps a radio number to the index in networks of the first access point seen on it, so later
    // access points on that radio join the same entry.
    std::map<unsigned, std::size_t> byRadio;
    for (const auto& a : inRange) {
        // Radio 0 never groups: each such access point becomes a network of its own. Example:
        // radios 7, 0, 7 give two networks, and the first has two faces.
        if (a.radio != 0) {
            auto [it, added] = byRadio.emplace(a.radio, networks.size());
            if (!added) {
                networks[it->second].faces.push_back(FaceOf(a));
                continue;
            }
        }
        // A new single-face network. This is also reached for the first access point on a nonzero
        // radio, whose index was recorded just before this push.
        networks.push_back({{FaceOf(a)}});
    }
    return networks;
}

std::vector<Platform::AccessPoint> AccessPointsOf(const std::vector<ScannedNetwork>& networks) {
    std::vector<Platform::AccessPoint> result;
    // Only networks with more than one face take a radio number, so single-face networks come back
    // on radio 0 and stay separate when scanned again. Two networks of two faces each get radios 1
    // and 2.
    unsigned radio = 0;
    for (const auto& network : networks) {
        const unsigned shared = network.faces.size() > 1 ? ++radio : 0;
        for (const auto& face : network.faces) result.push_back(AccessPointOf(face, shared));
    }
    return result;
}

bool CanJoin(const WifiSettings& wifi, const Platform::AccessPoint& accessPoint) {
    const WifiSettings face = FaceOf(accessPoint);
    // The channel is left out here: an infrastructure station follows the access point's channel.
    if (wifi.ssid != face.ssid || wifi.mode != face.mode || wifi.network != face.network || wifi.data != face.data)
        return false;
    // A station that finds no ad-hoc cell on its own channel starts one there.
    if (face.mode == WifiMode::Adhoc && wifi.channel != face.channel) return false;
    // Security is already known to be equal on both sides, so this switch only decides which key
    // has to match.
    switch (face.data) {
        case DataMode::None:
            return true;
        case DataMode::Wep64:
        case DataMode::Wep128: {
            if (wifi.keys != KeyKind::Wep) return false;
            // Only the first WEP slot is compared, as bytes, so different spellings of one key
            // match. A key that parses to nothing never joins, even when both sides hold the same
            // text.
            const auto key = Platform::WepKeyBytes(wifi.wepKeys[0]);
            return key && key == Platform::WepKeyBytes(accessPoint.wepKeys[0]);
        }
        case DataMode::Tkip:
        case DataMode::Aes:
            // The WPA passphrase compares as exact text, so letter case counts.
            return wifi.keys == KeyKind::WpaPsk && wifi.wpaKey == accessPoint.wpaKey;
    }
    // Reached only for a data mode outside the cases listed above.
    return false;
}

std::optional<JoinChoice> ChooseNetwork(const PrinterState& state, const std::vector<Platform::AccessPoint>& inRange) {
    // Profiles form the outer loop, so an earlier profile wins even when a later one matches an
    // earlier access point in the list.
    for (const auto& [id, profile] : state.profiles)
        for (const auto& a : inRange)
            if (CanJoin(profile.wifi, a)) return JoinChoice{id, a};
    return std::nullopt;
}

}  // namespace Simulators::Dock
