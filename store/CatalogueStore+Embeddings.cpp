#include <bit>
#include <limits>

#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8);

// The blob form: consecutive 8-byte IEEE 754 doubles, little-endian.
SQLiteBlob embeddingBlob(const std::vector<double>& vector) {
    SQLiteBlob bytes(vector.size() * 8);
    for (size_t index = 0; index < vector.size(); ++index) {
        auto bits = std::bit_cast<uint64_t>(vector[index]);
        for (int byte = 0; byte < 8; ++byte)
            bytes[index * 8 + byte] = static_cast<uint8_t>(bits >> (8 * byte));
    }
    return bytes;
}

std::vector<double> embeddingVector(const SQLiteBlob& bytes) {
    std::vector<double> vector(bytes.size() / 8);
    for (size_t index = 0; index < vector.size(); ++index) {
        uint64_t bits = 0;
        for (int byte = 0; byte < 8; ++byte)
            bits |= static_cast<uint64_t>(bytes[index * 8 + byte]) << (8 * byte);
        vector[index] = std::bit_cast<double>(bits);
    }
    return vector;
}

}  // namespace

std::optional<std::vector<double>> CatalogueStore::getEmbedding(const std::string& mediaType,
                                                                int64_t mediaId) {
    return performRead("Failed to read embedding: ", [&]() -> std::optional<std::vector<double>> {
        auto rows = query("SELECT embedding FROM media_embeddings WHERE media_type = ? AND media_id = ?",
                          {mediaType, mediaId});
        if (rows.empty()) return std::nullopt;
        auto bytes = readBytes(rows.front().at(0));
        if (!bytes) return std::vector<double>{};
        return embeddingVector(*bytes);
    });
}

void CatalogueStore::storeEmbedding(const std::string& mediaType, int64_t mediaId,
                                    const std::vector<double>& embedding, const std::string& modelVersion) {
    perform("Failed to store embedding: ", [&] {
        run("INSERT INTO media_embeddings (media_type, media_id, embedding, model_version, created_at) "
            "VALUES (?, ?, ?, ?, ?) ON CONFLICT(media_type, media_id) DO UPDATE SET "
            "embedding = excluded.embedding, model_version = excluded.model_version, created_at = "
            "excluded.created_at",
            {mediaType, mediaId, embeddingBlob(embedding), modelVersion, nowSeconds()});
    });
}

}  // namespace quillmoor
