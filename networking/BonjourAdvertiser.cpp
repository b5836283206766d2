#include "networking/BonjourAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace quillmoor {

// Lives as long as the advertiser; the Avahi callbacks receive it as their user data and run on
// the Avahi polling thread (or inside avahi_client_new on the starting thread).
struct BonjourAdvertiser::State {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    Service service;
    std::string name;
    bool established = false;
    AppLogger logger{"BonjourAdvertiser"};

    std::string endpointDescription() const { return name + "." + service.type + ".local."; }

    void registerService(AvahiClient* owner);
    void chooseAlternativeName() {
        char* alternative = avahi_alternative_service_name(name.c_str());
        logger.info("Bonjour service name collision, renaming to " + std::string(alternative));
        name = alternative;
        avahi_free(alternative);
    }
};

namespace {

void entryGroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userData) {
    auto* s = static_cast<BonjourAdvertiser::State*>(userData);
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            s->established = true;
            s->logger.info("Bonjour service registered: " + s->endpointDescription());
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            s->chooseAlternativeName();
            avahi_entry_group_reset(group);
            s->registerService(avahi_entry_group_get_client(group));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            s->logger.warning("Bonjour service registration failed: " +
                              std::string(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
    }
}

void clientChanged(AvahiClient* client, AvahiClientState state, void* userData) {
    auto* s = static_cast<BonjourAdvertiser::State*>(userData);
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            s->registerService(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (s->group) avahi_entry_group_reset(s->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            s->logger.warning("Bonjour advertising stopped: " + std::string(avahi_strerror(avahi_client_errno(client))));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
    }
}

}  // namespace

void BonjourAdvertiser::State::registerService(AvahiClient* owner) {
    if (group == nullptr) {
        group = avahi_entry_group_new(owner, entryGroupChanged, this);
        if (group == nullptr) {
            logger.warning("Bonjour entry group could not be created: " +
                           std::string(avahi_strerror(avahi_client_errno(owner))));
            return;
        }
    }
    if (!avahi_entry_group_is_empty(group)) return;
    for (;;) {
        AvahiStringList* txt = nullptr;
        for (auto it = service.txt.rbegin(); it != service.txt.rend(); ++it) {
            txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
        }
        const int result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                                service.type.c_str(), nullptr, nullptr, service.port, txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) {
            chooseAlternativeName();
            avahi_entry_group_reset(group);
            continue;
        }
        if (result < 0) {
            logger.warning("Bonjour service could not be added: " + std::string(avahi_strerror(result)));
            return;
        }
        break;
    }
    if (const int result = avahi_entry_group_commit(group); result < 0) {
        logger.warning("Bonjour service could not be committed: " + std::string(avahi_strerror(result)));
    }
}

BonjourAdvertiser::BonjourAdvertiser() = default;

BonjourAdvertiser::~BonjourAdvertiser() { stop(); }

bool BonjourAdvertiser::start(Service service) {
    stop();
    auto state = std::make_shared<State>();
    state->service = std::move(service);
    state->name = state->service.name;
    state->poll = avahi_threaded_poll_new();
    if (state->poll == nullptr) {
        logger_.warning("Bonjour advertising skipped: could not create the Avahi event loop");
        return false;
    }
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL, creation fails at once when no daemon answers.
    state->client = avahi_client_new(avahi_threaded_poll_get(state->poll), static_cast<AvahiClientFlags>(0),
                                     clientChanged, state.get(), &error);
    if (state->client == nullptr) {
        logger_.info("Bonjour advertising skipped: no Avahi daemon answered (" + std::string(avahi_strerror(error)) +
                     ")");
        avahi_threaded_poll_free(state->poll);
        return false;
    }
    if (avahi_threaded_poll_start(state->poll) < 0) {
        logger_.warning("Bonjour advertising skipped: could not start the Avahi event loop");
        avahi_client_free(state->client);
        avahi_threaded_poll_free(state->poll);
        return false;
    }
    state_ = std::move(state);
    return true;
}

void BonjourAdvertiser::stop() {
    if (!state_) return;
    auto state = std::move(state_);
    avahi_threaded_poll_stop(state->poll);
    if (state->established) logger_.info("Bonjour service unregistered: " + state->endpointDescription());
    if (state->group) avahi_entry_group_free(state->group);
    avahi_client_free(state->client);
    avahi_threaded_poll_free(state->poll);
}

}  // namespace quillmoor
