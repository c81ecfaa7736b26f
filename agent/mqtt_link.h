#pragma once
// The agent's side of MQTT.  MessageSink is what the agent publishes
// through (tests use a recording one); MosquittoLink is the real client on
// libmosquitto: its own network thread, the agent's last will, automatic
// reconnection with back-off, and no queue while the broker is away
// (Publish then drops the message and says so).
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "agent/agent_config.h"
#include "agent/home_assistant.h"

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // False when the message was dropped (no broker connection, or too many
  // messages on their way already).
  virtual bool Publish(const MqttMessage& message) = 0;
  virtual bool Connected() const = 0;
};

// Messages handed to the client but not yet sent; more are dropped.
constexpr int kMaxMessagesInFlight = 2000;

class MosquittoLink : public MessageSink {
 public:
  struct Hooks {
    std::function<void()> onConnected;            // on the client's thread, after each (re)connection
    std::function<void()> onHomeAssistantOnline;  // "online" on the Home Assistant status topic
    std::function<void(const std::string&)> log;  // one line per state change; never the password
  };
  MosquittoLink(const MqttConfig& config, Hooks hooks);
  ~MosquittoLink() override;  // Stop()
  MosquittoLink(const MosquittoLink&) = delete;
  MosquittoLink& operator=(const MosquittoLink&) = delete;

  // Sets up the client and starts connecting in the background.  False for
  // a setting the library refuses (a TLS file it cannot read, ...).
  bool Start(std::string& error);
  // Publishes the agent's "offline", disconnects and ends the thread.
  void Stop();

  bool Publish(const MqttMessage& message) override;
  bool Connected() const override { return connected_.load(); }

 private:
  static void OnConnect(struct mosquitto*, void* self, int rc);
  static void OnDisconnect(struct mosquitto*, void* self, int rc);
  static void OnPublish(struct mosquitto*, void* self, int mid);
  static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);

  MqttConfig config_;
  Hooks hooks_;
  struct mosquitto* client_ = nullptr;
  bool running_ = false;
  std::atomic<bool> connected_{false};
  std::atomic<int> inFlight_{0};
  std::atomic<int> lastRefusal_{-1};  // the last connection refusal logged, so it is logged once
};
