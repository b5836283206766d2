#include <algorithm>

#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kChannelSelect =
    "SELECT id, provider_id, category_id, external_id, tvg_id, channel_number,\n"
    "       name, logo_url, stream_url, stream_format, sort_order, is_hidden\n"
    "FROM iptv_channels\n";

constexpr int64_t kMaximumPageSize = 500;

IPTVChannelRow iptvChannelFromRow(const SQLRow& row) {
    IPTVChannelRow channel;
    channel.id = sqliteInt64(row.at(0)).value_or(0);
    channel.providerId = readText(row.at(1)).value_or("");
    channel.categoryId = sqliteInt64(row.at(2));
    channel.externalId = readText(row.at(3)).value_or("");
    channel.tvgId = readText(row.at(4));
    channel.channelNumber = readText(row.at(5));
    channel.name = readText(row.at(6)).value_or("");
    channel.logoUrl = readText(row.at(7));
    channel.streamUrl = readText(row.at(8)).value_or("");
    channel.streamFormat = readText(row.at(9)).value_or("unknown");
    channel.sortOrder = sqliteInt(row.at(10)).value_or(0);
    auto hidden = sqliteInt64(row.at(11));
    channel.isHidden = hidden && *hidden != 0;
    return channel;
}

// The category of a channel: its category's external id when the lookup holds it, else its
// category name when the lookup holds that, else none.
std::optional<int64_t> resolvedCategory(const IPTVChannelUpsert& channel,
                                        const std::unordered_map<std::string, int64_t>& lookup) {
    if (channel.categoryExternalId) {
        auto found = lookup.find(*channel.categoryExternalId);
        if (found != lookup.end()) return found->second;
    }
    if (channel.categoryName) {
        auto found = lookup.find(*channel.categoryName);
        if (found != lookup.end()) return found->second;
    }
    return std::nullopt;
}

}  // namespace

std::vector<IPTVChannelRow> LiveSourceStore::getIPTVChannels(const std::string& providerId,
                                                             std::optional<int64_t> categoryId,
                                                             int64_t offset, int64_t limit) {
    return performRead("Failed to list IPTV channels: ", [&] {
        const int64_t pageSize = std::clamp<int64_t>(limit, 1, kMaximumPageSize);
        const int64_t start = std::max<int64_t>(offset, 0);
        std::vector<SQLRow> rows;
        if (categoryId) {
            rows = query(std::string(kChannelSelect) +
                             "WHERE provider_id = ?\n  AND category_id = ?\n  AND is_hidden = 0\n"
                             "ORDER BY sort_order ASC, name COLLATE NOCASE ASC\nLIMIT ? OFFSET ?",
                         {providerId, *categoryId, pageSize, start});
        } else {
            rows = query(std::string(kChannelSelect) +
                             "WHERE provider_id = ?\n  AND is_hidden = 0\n"
                             "ORDER BY sort_order ASC, name COLLATE NOCASE ASC\nLIMIT ? OFFSET ?",
                         {providerId, pageSize, start});
        }
        std::vector<IPTVChannelRow> channels;
        channels.reserve(rows.size());
        for (const auto& row : rows) channels.push_back(iptvChannelFromRow(row));
        return channels;
    });
}

int64_t LiveSourceStore::countIPTVChannels(const std::string& providerId, std::optional<int64_t> categoryId) {
    return performRead("Failed to count IPTV channels: ", [&] {
        if (categoryId) {
            return countScalar(
                "SELECT COUNT(*) FROM iptv_channels WHERE provider_id = ? AND category_id = ? "
                "AND is_hidden = 0",
                {providerId, *categoryId});
        }
        return countScalar("SELECT COUNT(*) FROM iptv_channels WHERE provider_id = ? AND is_hidden = 0",
                           {providerId});
    });
}

std::optional<IPTVChannelRow> LiveSourceStore::getIPTVChannel(int64_t id) {
    return performRead(FailureText("Failed to fetch IPTV channel by id: ", "Failed to fetch IPTV channel: "),
                       [&]() -> std::optional<IPTVChannelRow> {
                           auto rows = query(std::string(kChannelSelect) + "WHERE id = ?\nLIMIT 1", {id});
                           if (rows.empty()) return std::nullopt;
                           return iptvChannelFromRow(rows.front());
                       });
}

void LiveSourceStore::upsertIPTVChannels(const std::string& providerId,
                                         const std::vector<IPTVChannelUpsert>& channels,
                                         const std::unordered_map<std::string, int64_t>& categoryIdLookup) {
    perform("Failed to upsert IPTV channels: ", [&] {
        inTransaction(TransactionMode::immediate, [&] {
            for (const auto& channel : channels) {
                run("INSERT INTO iptv_channels (\n\tprovider_id, category_id, external_id, tvg_id, "
                    "channel_number,\n"
                    "\tname, logo_url, stream_url, stream_format, sort_order, is_hidden\n)\n"
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)\nON CONFLICT(provider_id, external_id) DO "
                    "UPDATE SET\n"
                    "\tcategory_id = excluded.category_id,\n\ttvg_id = excluded.tvg_id,\n"
                    "\tchannel_number = excluded.channel_number,\n\tname = excluded.name,\n"
                    "\tlogo_url = excluded.logo_url,\n\tstream_url = excluded.stream_url,\n"
                    "\tstream_format = excluded.stream_format",
                    {providerId, bindValue(resolvedCategory(channel, categoryIdLookup)), channel.externalId,
                     bindValue(channel.tvgId), bindValue(channel.channelNumber), channel.name,
                     bindValue(channel.logoUrl), channel.streamUrl, channel.streamFormat, channel.sortOrder});
            }
        });
    });
}

int64_t LiveSourceStore::pruneIPTVChannels(const std::string& providerId,
                                           const std::unordered_set<std::string>& keepingExternalIDs) {
    if (keepingExternalIDs.empty()) {
        logger_.warning("pruneIPTVChannels called with empty keep set for provider " + providerId +
                        "; refusing to wipe all channels");
        return 0;
    }
    return perform("Failed to prune IPTV channels: ", [&] {
        return pruneKeepingKeys("SELECT COUNT(*) FROM iptv_channels WHERE provider_id = ?",
                                "DELETE FROM iptv_channels WHERE provider_id = ? AND external_id NOT IN "
                                "(SELECT key FROM temp.live_source_keep_keys)",
                                providerId, keepingExternalIDs);
    });
}

}  // namespace quillmoor
