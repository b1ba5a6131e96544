/*
 * Runs openssl once, in the constructor, to write a key and a certificate into a temporary folder.
 * The accessors then merely build the two paths.
 */
#pragma once

#include "testkit/TempFolder.h"

#include <QProcess>

#include <stdexcept>
#include <string>

namespace orivance {

// A self-signed broker certificate for 127.0.0.1, made with openssl, with its key.
class BrokerCertificate {
public:
    BrokerCertificate() {
        QProcess openssl;
        openssl.setWorkingDirectory(QString::fromStdString(m_folder.path().string()));
        // The key stays unencrypted, so no passphrase is asked for. The alternative name carries
        // the IP address that clients compare with the host they connect to.
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                  "-subj", "/CN=broker", "-addext", "subjectAltName=IP:127.0.0.1",
                                  "-keyout", "broker.key", "-out", "broker.crt"});
        // The wait also fails if openssl could not be started at all.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl could not make a certificate");
    }

    std::string certificate() const { return (m_folder.path() / "broker.crt").string(); }
    std::string key() const { return (m_folder.path() / "broker.key").string(); }

private:
    TempFolder m_folder;
};

} // namespace orivance
