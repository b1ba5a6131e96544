/*
 * Runs one libmosquitto client on a thread that connects, drives the library's loop and, when that
 * ends, waits and connects again until the destructor stops it. The constructor sets every option
 * and the library's callbacks, which find their object through the user pointer, and start() then
 * begins the thread. Messages go out through publish, and the ids of acknowledged ones come back
 * into a short list that waitAcknowledged watches under m_mutex. Connection changes pass through
 * connected(int) and lost(), which keep m_connected and tell on_connection.
 */
#include "adapters/fleet/MqttClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace orivance {

namespace {

// libmosquitto wants one global set-up per process before the first client.
void initLibrary() {
    // A static local is initialised once even when several threads create clients at the same
    // time.
    static const int once = mosquitto_lib_init();
    (void)once;
}

constexpr int keepAliveSeconds = 30;
// A connection that lasted this long was no accident: the next one is tried again soon.
constexpr auto stableConnection = std::chrono::seconds(5);

// Notes why the broker's certificate was refused, for the log: OpenSSL's error queue says only
// that verification failed.
int noteRefusal(int ok, X509_STORE_CTX* store) {
    if (ok)
        return 1;
    // The callback gets no pointer of its own, so it goes from the store to the connection, to its
    // context, and to the m_refusal that useTls attached there.
    const auto* ssl = static_cast<const SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* refusal = static_cast<std::string*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    *refusal = std::string("the broker's certificate: ") +
               X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    // Zero ends the handshake. Returning 1 here would accept the refused certificate.
    return 0;
}

// Tells an IPv4 or IPv6 address from a name, since a certificate lists the two in different fields
// and each needs its own check.
bool isAddress(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

} // namespace

void MqttClient::useTls(const Options& options) {
    // Our own context rather than the library's, so that a refusal can say why.
    m_tls.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* context = m_tls.get();
    // Each step runs only if the one before succeeded, so a null context never reaches the later
    // calls and ends in the error below.
    const bool loaded =
        context && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
        (options.caFile.empty()
             ? SSL_CTX_load_verify_locations(context, nullptr, "/etc/ssl/certs")
             : SSL_CTX_load_verify_locations(context, options.caFile.c_str(), nullptr)) == 1;
    if (!loaded) {
        // The destructor does not run when the constructor throws, so the client has to be freed
        // here. The context frees itself, as m_tls is a complete member by then.
        mosquitto_destroy(m_mosq);
        throw std::runtime_error("cannot use the broker's CA " + options.caFile + ": " +
                                 ERR_reason_error_string(ERR_get_error()));
    }
    // The certificate must chain to the CA and name the host.
    SSL_CTX_set_app_data(context, &m_refusal);
    // noteRefusal writes through the app data without a test, so that must be set before any
    // handshake.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, noteRefusal);
    X509_VERIFY_PARAM* check = SSL_CTX_get0_param(context);
    // A wildcard must stand for a whole label: "*" may match one, "ki*" may not.
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (isAddress(options.host))
        X509_VERIFY_PARAM_set1_ip_asc(check, options.host.c_str());
    else
        X509_VERIFY_PARAM_set1_host(check, options.host.c_str(), 0);
    // Keeps the library from adding its own TLS defaults to the context, so that the checks set
    // above stay as they are.
    mosquitto_int_option(m_mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(m_mosq, MOSQ_OPT_SSL_CTX, context);
}

MqttClient::MqttClient(const Options& options) : m_host(options.host), m_port(options.port) {
    initLibrary();
    // A null id lets the library make one up. The clean session (true) means that the broker
    // forgets subscriptions when the connection ends, so they must be asked for again each time
    // on_connection reports true.
    m_mosq =
        mosquitto_new(options.clientId.empty() ? nullptr : options.clientId.c_str(), true, this);
    if (!m_mosq)
        throw std::runtime_error("cannot create an MQTT client");
    // Tells the library that several threads use this client: publish may be called from any of
    // them while run() is in the loop.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!options.username.empty())
        mosquitto_username_pw_set(m_mosq, options.username.c_str(),
                                  options.password.empty() ? nullptr : options.password.c_str());
    // Has to be set before connecting, because the will travels in the connect request itself.
    if (options.will)
        mosquitto_will_set(m_mosq, options.will->topic.c_str(),
                           static_cast<int>(options.will->payload.size()),
                           options.will->payload.data(), 1, true);
    if (options.tls)
        useTls(options);
    mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* self, int code) {
        static_cast<MqttClient*>(self)->connected(code);
    });
    mosquitto_disconnect_callback_set(
        m_mosq, [](mosquitto*, void* self, int) { static_cast<MqttClient*>(self)->lost(); });
    mosquitto_message_callback_set(
        m_mosq, [](mosquitto*, void* self, const mosquitto_message* message) {
            // The payload is a view of the library's memory, which lasts only for this call, so a
            // handler that needs it longer must copy it.
            auto* client = static_cast<MqttClient*>(self);
            if (client->on_message)
                client->on_message(message->topic,
                                   {static_cast<const char*>(message->payload),
                                    static_cast<size_t>(message->payloadlen)},
                                   message->retain);
        });
    mosquitto_publish_callback_set(m_mosq, [](mosquitto*, void* self, int id) {
        auto* client = static_cast<MqttClient*>(self);
        {
            // The lock covers the list alone. It is released before on_acknowledged, so that
            // handler never runs with m_mutex held.
            const std::lock_guard lock(client->m_mutex);
            client->m_acknowledged.push_back(id);
            // Keeps the list from growing without end: the 257th id pushes out the oldest, which
            // waitAcknowledged can then no longer find.
            if (client->m_acknowledged.size() > 256)
                client->m_acknowledged.pop_front();
        }
        client->m_changed.notify_all();
        if (client->on_acknowledged)
            client->on_acknowledged(id);
    });
}

MqttClient::~MqttClient() {
    {
        // Set under the lock so that waitBeforeRetry cannot test the flag, miss the notification
        // and then sleep its full delay.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Ends the loop in run(). The thread must be joined before the client is destroyed, since it
    // uses the client until it returns.
    mosquitto_disconnect(m_mosq);
    if (m_thread.joinable())
        m_thread.join();
    mosquitto_destroy(m_mosq);
}

void MqttClient::SslContextFree::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

void MqttClient::start() {
    m_thread = std::thread([this] { run(); });
}

void MqttClient::connected(int code) {
    // A refusal is an answer too. It is reported here with its reason, and the flag keeps run()
    // from reporting a second one.
    m_answered = true;
    if (code != 0) {
        if (on_connection)
            on_connection(false, mosquitto_connack_string(code));
        return;
    }
    m_wasAccepted = true;
    m_acceptedAt = std::chrono::steady_clock::now();
    m_connected = true;
    if (on_connection)
        on_connection(true, {});
}

void MqttClient::lost() {
    // Both the disconnect callback and run() come here for the same loss. The exchange lets only
    // the first of them report it, and a connection that was never accepted reports nothing here.
    if (m_connected.exchange(false) && on_connection)
        on_connection(false, "connection lost");
}

void MqttClient::run() {
    auto delay = std::chrono::seconds(1);
    bool first = true;
    while (!m_stopping) {
        m_refusal.clear(); // before connecting: the handshake may begin at once
        // Asynchronous: the TCP connection and the TLS handshake are finished by the loop below,
        // which a stop can interrupt; only a name lookup waits here.
        const int rc =
            first ? mosquitto_connect_async(m_mosq, m_host.c_str(), m_port, keepAliveSeconds)
                  : mosquitto_reconnect_async(m_mosq);
        // Saved at once, because later calls may change errno before the reason is put together.
        const int lookup = errno;
        first = false;
        // Cleared after the connect call but before the loop, which is where the callbacks that
        // set these flags run.
        m_wasAccepted = false;
        m_answered = false;
        int ended = rc;
        if (rc == MOSQ_ERR_SUCCESS) {
            // Each turn waits at most 1000 ms for the network, so a stop is noticed within about a
            // second even on a quiet connection.
            while (!m_stopping && (ended = mosquitto_loop(m_mosq, 1000, 1)) == MOSQ_ERR_SUCCESS) {
            }
        }
        // Covers a loop that ended without the disconnect callback, so m_connected is false before
        // the wait.
        lost();
        // Why the broker was not reached: unreachable, a TLS failure (a wrong CA or name), ...
        if (!m_answered && !m_stopping && on_connection)
            on_connection(false, !m_refusal.empty() ? m_refusal
                                 : ended == MOSQ_ERR_ERRNO
                                     ? std::strerror(rc == MOSQ_ERR_ERRNO ? lookup : errno)
                                     : mosquitto_strerror(ended));
        // A broker that accepts and drops at once is retried with growing delays too.
        if (m_wasAccepted && std::chrono::steady_clock::now() - m_acceptedAt >= stableConnection)
            delay = std::chrono::seconds(1);
        // Failures in a row wait 1, 2, 4, 8, 16 and then 30 seconds. After a connection of at
        // least five seconds the wait is 1 second again.
        waitBeforeRetry(delay);
        delay = std::min(delay * 2, std::chrono::seconds(30));
    }
}

void MqttClient::waitBeforeRetry(std::chrono::seconds delay) {
    std::unique_lock lock(m_mutex);
    // Acknowledgements notify the same condition variable, so the test sends the thread back to
    // waiting unless it was woken for a stop.
    m_changed.wait_for(lock, delay, [this] { return m_stopping.load(); });
}

bool MqttClient::publish(const std::string& topic, std::string_view payload, bool retain, int* id) {
    // True means only that the library took the message. Whether the broker has it shows later,
    // through the id.
    if (!m_connected)
        return false;
    return mosquitto_publish(m_mosq, id, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::waitAcknowledged(int id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const bool done = m_changed.wait_for(lock, timeout, [&] {
        return std::find(m_acknowledged.begin(), m_acknowledged.end(), id) !=
                   m_acknowledged.end() ||
               !m_connected;
    });
    // The wait also ends when the connection is gone, so its result alone proves nothing and the
    // id is looked up again, still under the lock.
    return done &&
           std::find(m_acknowledged.begin(), m_acknowledged.end(), id) != m_acknowledged.end();
}

bool MqttClient::subscribe(const std::string& pattern) {
    // True means that the request was handed to the library, not that the broker has granted it.
    return mosquitto_subscribe(m_mosq, nullptr, pattern.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::unsubscribe(const std::string& pattern) {
    return mosquitto_unsubscribe(m_mosq, nullptr, pattern.c_str()) == MOSQ_ERR_SUCCESS;
}

} // namespace orivance
