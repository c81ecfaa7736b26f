#include "agent/mqtt_link.h"

#include <mosquitto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string DefaultClientId() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return "bms-agent-" + std::string(host) + "-" + std::to_string(::getpid());
}

}  // namespace

MosquittoLink::MosquittoLink(const MqttConfig& config, Hooks hooks) : config_(config), hooks_(std::move(hooks)) {}

MosquittoLink::~MosquittoLink() { Stop(); }

bool MosquittoLink::Start(std::string& error) {
  InitLibraryOnce();
  const std::string id = config_.clientId.empty() ? DefaultClientId() : config_.clientId;
  client_ = mosquitto_new(id.c_str(), true, this);
  if (!client_) {
    error = "cannot make an MQTT client (out of memory)";
    return false;
  }
  auto fail = [&](const std::string& what, int rc) {
    error = what + ": " + mosquitto_strerror(rc);
    mosquitto_destroy(client_);
    client_ = nullptr;
    return false;
  };
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // Discovery is a burst of some fifty retained QoS 1 messages per pack; let
  // them all be on their way at once (Publish bounds the total).
  mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, kMaxMessagesInFlight);
  mosquitto_connect_callback_set(client_, &MosquittoLink::OnConnect);
  mosquitto_disconnect_callback_set(client_, &MosquittoLink::OnDisconnect);
  mosquitto_publish_callback_set(client_, &MosquittoLink::OnPublish);
  mosquitto_message_callback_set(client_, &MosquittoLink::OnMessage);
  const std::string will = AgentStatusTopic(config_);
  int rc = mosquitto_will_set(client_, will.c_str(), 7, "offline", 1, true);
  if (rc != MOSQ_ERR_SUCCESS) return fail("mqtt: cannot set the last will", rc);
  if (!config_.user.empty()) {
    rc = mosquitto_username_pw_set(client_, config_.user.c_str(),
                                   config_.password.empty() ? nullptr : config_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) return fail("mqtt.user", rc);
  }
  if (config_.tls) {
    const char* caFile = config_.caFile.empty() ? nullptr : config_.caFile.c_str();
    const char* caPath = caFile ? nullptr : "/etc/ssl/certs";
    rc = mosquitto_tls_set(client_, caFile, caPath, config_.certFile.empty() ? nullptr : config_.certFile.c_str(),
                           config_.keyFile.empty() ? nullptr : config_.keyFile.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail("mqtt: TLS files (ca_file, cert_file, key_file)", rc);
  }
  // Back-off between attempts: 1 s, doubling up to 60 s.
  mosquitto_reconnect_delay_set(client_, 1, 60, true);
  rc = mosquitto_connect_async(client_, config_.host.c_str(), config_.port, config_.keepaliveS);
  if (rc != MOSQ_ERR_SUCCESS && hooks_.log)
    hooks_.log("mqtt: cannot reach " + config_.host + ":" + std::to_string(config_.port) + " yet (" +
               (rc == MOSQ_ERR_ERRNO ? std::string(strerror(errno)) : mosquitto_strerror(rc)) +
               "); trying again in the background");
  rc = mosquitto_loop_start(client_);
  if (rc != MOSQ_ERR_SUCCESS) return fail("mqtt: cannot start the network thread", rc);
  running_ = true;
  return true;
}

void MosquittoLink::Stop() {
  if (!client_) return;
  if (running_) {
    if (connected_) {
      // A clean goodbye: the broker does not send the last will then, so the
      // agent says "offline" itself.
      mosquitto_publish(client_, nullptr, AgentStatusTopic(config_).c_str(), 7, "offline", 1, true);
    }
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    running_ = false;
  }
  mosquitto_destroy(client_);
  client_ = nullptr;
  connected_ = false;
}

bool MosquittoLink::Publish(const MqttMessage& message) {
  if (!client_ || !connected_) return false;
  if (inFlight_.load() >= kMaxMessagesInFlight) return false;
  // Retained messages (discovery, availability) go with QoS 1, the state
  // messages with QoS 0: a lost state message is replaced by the next one.
  const int qos = message.retain ? 1 : 0;
  ++inFlight_;
  const int rc = mosquitto_publish(client_, nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                   message.payload.data(), qos, message.retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    --inFlight_;
    return false;
  }
  return true;
}

void MosquittoLink::OnConnect(mosquitto* client, void* data, int rc) {
  auto* self = static_cast<MosquittoLink*>(data);
  if (rc != 0) {
    if (self->lastRefusal_.exchange(rc) != rc && self->hooks_.log)
      self->hooks_.log("mqtt: the broker refused the connection: " + std::string(mosquitto_connack_string(rc)) +
                       (rc == 4 || rc == 5 ? " (check mqtt.user and the password)" : ""));
    return;
  }
  self->lastRefusal_ = -1;
  self->inFlight_ = 0;
  self->connected_ = true;
  if (self->hooks_.log)
    self->hooks_.log("mqtt: connected to " + self->config_.host + ":" + std::to_string(self->config_.port));
  mosquitto_subscribe(client, nullptr, HomeAssistantStatusTopic(self->config_).c_str(), 1);
  mosquitto_publish(client, nullptr, AgentStatusTopic(self->config_).c_str(), 6, "online", 1, true);
  if (self->hooks_.onConnected) self->hooks_.onConnected();
}

void MosquittoLink::OnDisconnect(mosquitto*, void* data, int rc) {
  auto* self = static_cast<MosquittoLink*>(data);
  const bool was = self->connected_.exchange(false);
  if (was && rc != 0 && self->hooks_.log)
    self->hooks_.log("mqtt: lost the broker (" + std::string(mosquitto_strerror(rc)) +
                     "); readings are dropped until it is back");
}

void MosquittoLink::OnPublish(mosquitto*, void* data, int) {
  auto* self = static_cast<MosquittoLink*>(data);
  if (self->inFlight_.load() > 0) --self->inFlight_;
}

void MosquittoLink::OnMessage(mosquitto*, void* data, const mosquitto_message* message) {
  auto* self = static_cast<MosquittoLink*>(data);
  if (!message || !message->topic || message->topic != HomeAssistantStatusTopic(self->config_)) return;
  if (message->payloadlen <= 0 || !message->payload) return;
  const std::string payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  if (payload == "online" && self->hooks_.onHomeAssistantOnline) self->hooks_.onHomeAssistantOnline();
}
