// Envelope encode and decode through MessageSerializer, side by side with plain libprotobuf
// serialise and parse of the same message. Target: the serializer within 1.2x of plain.

#include "protocol/MessageSerializer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace quillmoor {
namespace {

MessageEnvelope loginResponseEnvelope() {
    MessageEnvelope envelope;
    envelope.setRequestID("6F9619FF-8B86-D011-B42D-00CF4FC964FF");
    envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
    envelope.setIsEof(true);
    envelope.setCorrelationID("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    envelope.modifyLoginResponse([](pb::LoginResponse& r) {
        r.set_success(true);
        r.set_server_name("Living Room Server");
        r.set_wss_port(8443);
        r.set_plain_ws_port(8080);
        r.set_hls_port(8081);
        r.set_http_poll_port(8082);
        r.set_user_role("admin");
        r.set_remote_hostname("quillmoor-home.example.ts.net");
        r.set_remote_ip("100.101.102.103");
        r.set_server_id("0B8E2C1D-6A4F-4E8B-9C3D-2F1A7B6E5D4C");
        r.set_welcome_message_text("Welcome home \xE2\x80\x94 new films were added this week.");
        r.set_welcome_message_timestamp_ms(1765900000000);
        for (const char* capability :
             {"watchParty", "nativePlayback", "webPlayback", "podcasts", "radio", "cameras"})
            r.add_capabilities(capability);
    });
    return envelope;
}

// 32 frames of 32 KiB: 1 MiB of frame data in one batch.
MessageEnvelope videoFrameBatchEnvelope() {
    MessageEnvelope envelope;
    envelope.setMessageType(pb::MESSAGE_TYPE_STREAM_DATA);
    envelope.setCorrelationID("session-42");
    envelope.modifyVideoFrameBatch([](pb::VideoFrameBatch& batch) {
        for (int i = 0; i < 32; ++i) {
            auto* frame = batch.add_frames();
            frame->set_nal_unit_data(std::string(32 * 1024, static_cast<char>(i)));
            frame->set_presentation_timestamp(i / 30.0);
            frame->set_sequence_number(static_cast<uint64_t>(i));
        }
    });
    return envelope;
}

void encodeEnvelope(benchmark::State& state, const MessageEnvelope& envelope) {
    const MessageSerializer serializer;
    for (auto _ : state) {
        std::string bytes = serializer.serialize(envelope);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(envelope.proto().ByteSizeLong()));
}

void encodePlain(benchmark::State& state, const MessageEnvelope& envelope) {
    const pb::MessageEnvelope& message = envelope.proto();
    for (auto _ : state) {
        std::string bytes = message.SerializeAsString();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(message.ByteSizeLong()));
}

void decodeEnvelope(benchmark::State& state, const MessageEnvelope& envelope) {
    const MessageSerializer serializer;
    const std::string bytes = serializer.serialize(envelope);
    for (auto _ : state) {
        MessageEnvelope decoded = serializer.deserialize(bytes);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void decodePlain(benchmark::State& state, const MessageEnvelope& envelope) {
    const std::string bytes = envelope.proto().SerializeAsString();
    for (auto _ : state) {
        pb::MessageEnvelope decoded;
        benchmark::DoNotOptimize(decoded.ParseFromString(bytes));
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_LoginResponse_Encode_Serializer(benchmark::State& s) {
    encodeEnvelope(s, loginResponseEnvelope());
}
void BM_LoginResponse_Encode_Plain(benchmark::State& s) {
    encodePlain(s, loginResponseEnvelope());
}
void BM_LoginResponse_Decode_Serializer(benchmark::State& s) {
    decodeEnvelope(s, loginResponseEnvelope());
}
void BM_LoginResponse_Decode_Plain(benchmark::State& s) {
    decodePlain(s, loginResponseEnvelope());
}
void BM_VideoFrameBatch1MiB_Encode_Serializer(benchmark::State& s) {
    encodeEnvelope(s, videoFrameBatchEnvelope());
}
void BM_VideoFrameBatch1MiB_Encode_Plain(benchmark::State& s) {
    encodePlain(s, videoFrameBatchEnvelope());
}
void BM_VideoFrameBatch1MiB_Decode_Serializer(benchmark::State& s) {
    decodeEnvelope(s, videoFrameBatchEnvelope());
}
void BM_VideoFrameBatch1MiB_Decode_Plain(benchmark::State& s) {
    decodePlain(s, videoFrameBatchEnvelope());
}

BENCHMARK(BM_LoginResponse_Encode_Serializer);
BENCHMARK(BM_LoginResponse_Encode_Plain);
BENCHMARK(BM_LoginResponse_Decode_Serializer);
BENCHMARK(BM_LoginResponse_Decode_Plain);
BENCHMARK(BM_VideoFrameBatch1MiB_Encode_Serializer);
BENCHMARK(BM_VideoFrameBatch1MiB_Encode_Plain);
BENCHMARK(BM_VideoFrameBatch1MiB_Decode_Serializer);
BENCHMARK(BM_VideoFrameBatch1MiB_Decode_Plain);

}  // namespace
}  // namespace quillmoor
