#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <mutex>
#include <tuple>

#include "library/SMBServiceBrowser.h"

namespace quillmoor {

namespace {

// The Avahi client, browser and resolvers live on Avahi's own polling thread, which this object
// owns: cancel() stops and joins it before anything is freed.
class AvahiSMBServiceBrowser : public SMBServiceBrowser {
  public:
    explicit AvahiSMBServiceBrowser(std::string serviceType) : serviceType_(std::move(serviceType)) {}
    ~AvahiSMBServiceBrowser() override { cancel(); }

    void start(StateHandler onState, ResultsHandler onResults) override {
        onState_ = std::move(onState);
        onResults_ = std::move(onResults);
        onState_({SMBBrowserStateKind::setup, {}});
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            onState_({SMBBrowserStateKind::failed, "Could not create the Avahi event loop"});
            return;
        }
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0),
                                   clientChanged, this, &error);
        if (!client_) {
            onState_({SMBBrowserStateKind::failed, avahi_strerror(error)});
            return;
        }
        browser_ =
            avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType_.c_str(),
                                      nullptr, static_cast<AvahiLookupFlags>(0), browsed, this);
        if (!browser_) {
            onState_({SMBBrowserStateKind::failed, avahi_strerror(avahi_client_errno(client_))});
            return;
        }
        if (avahi_threaded_poll_start(poll_) < 0) {
            onState_({SMBBrowserStateKind::failed, "Could not start the Avahi event loop"});
            return;
        }
        running_ = true;
    }

    void cancel() override {
        if (!poll_) return;
        if (running_) avahi_threaded_poll_stop(poll_);
        for (auto& [key, service] : services_)
            if (service.resolver) avahi_service_resolver_free(service.resolver);
        services_.clear();
        if (browser_) avahi_service_browser_free(browser_);
        if (client_) avahi_client_free(client_);
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        client_ = nullptr;
        browser_ = nullptr;
        if (running_ && onState_) onState_({SMBBrowserStateKind::cancelled, {}});
        running_ = false;
    }

  private:
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
    struct Service {
        SMBBrowseResult result;
        AvahiServiceResolver* resolver = nullptr;
    };

    static void clientChanged(AvahiClient*, AvahiClientState state, void* context) {
        auto* self = static_cast<AvahiSMBServiceBrowser*>(context);
        if (!self->onState_) return;
        if (state == AVAHI_CLIENT_FAILURE) {
            self->onState_({SMBBrowserStateKind::failed, "The Avahi daemon connection failed"});
        } else if (state == AVAHI_CLIENT_S_RUNNING) {
            self->onState_({SMBBrowserStateKind::ready, {}});
        } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            self->onState_({SMBBrowserStateKind::waiting, "The Avahi daemon is not ready"});
        }
    }

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<AvahiSMBServiceBrowser*>(context);
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                Key key{interface, protocol, name, type, domain};
                Service& service = self->services_[key];
                service.result.service = SMBBrowseResult::Service{name, type, domain};
                if (!service.resolver)
                    service.resolver = avahi_service_resolver_new(
                        self->client_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                        static_cast<AvahiLookupFlags>(0), resolved, self);
                self->deliver();
                break;
            }
            case AVAHI_BROWSER_REMOVE: {
                auto found = self->services_.find(Key{interface, protocol, name, type, domain});
                if (found != self->services_.end()) {
                    if (found->second.resolver) avahi_service_resolver_free(found->second.resolver);
                    self->services_.erase(found);
                }
                self->deliver();
                break;
            }
            case AVAHI_BROWSER_FAILURE:
                if (self->onState_)
                    self->onState_(
                        {SMBBrowserStateKind::failed, avahi_strerror(avahi_client_errno(self->client_))});
                break;
            default:
                break;
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char*, const AvahiAddress*, uint16_t, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<AvahiSMBServiceBrowser*>(context);
        auto found = self->services_.find(Key{interface, protocol, name, type, domain});
        if (found == self->services_.end() || found->second.resolver != resolver) return;
        found->second.resolver = nullptr;
        avahi_service_resolver_free(resolver);
        if (event != AVAHI_RESOLVER_FOUND) return;
        std::map<std::string, std::optional<std::vector<uint8_t>>> record;
        for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
            char* key = nullptr;
            char* value = nullptr;
            size_t size = 0;
            if (avahi_string_list_get_pair(item, &key, &value, &size) < 0) continue;
            if (value) {
                record[key] = std::vector<uint8_t>(value, value + size);
            } else {
                record[key] = std::nullopt;
            }
            avahi_free(key);
            avahi_free(value);
        }
        found->second.result.txt = std::move(record);
        self->deliver();
    }

    void deliver() {
        if (!onResults_) return;
        std::vector<SMBBrowseResult> all;
        for (const auto& [key, service] : services_) all.push_back(service.result);
        onResults_(all);
    }

    const std::string serviceType_;
    StateHandler onState_;
    ResultsHandler onResults_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    bool running_ = false;
    std::map<Key, Service> services_;
};

}  // namespace

std::unique_ptr<SMBServiceBrowser> makeAvahiServiceBrowser(const std::string& serviceType) {
    return std::make_unique<AvahiSMBServiceBrowser>(serviceType);
}

}  // namespace quillmoor
