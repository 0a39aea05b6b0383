#pragma once

#include "LorvaneShare/HandoffMessage.h"

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/types.h>

class QLocalServer;

namespace lorvane {

// The running instance's end of the open hand-off: a local socket on which a
// second start of the program (or the share program) asks it to open files or
// to show itself. Only this user's processes are served; every request gets
// its answer line and the receiver serves on. Lives on the GUI thread.
class OpenHandoffReceiver : public QObject {
    Q_OBJECT

public:
    // Gets each well-formed request: the absolute paths of existing regular
    // files among those sent, in order, duplicates kept; or a reopen.
    using Handler = std::function<void(const share::HandoffRequest& request)>;
    // The user id of the process at the other end of a connected socket.
    using PeerUser = std::function<std::optional<uid_t>(qintptr socketDescriptor)>;

    enum class Start {
        listening,        // this instance serves the socket
        anotherInstance,  // an instance already answers there: hand over to it
        unavailable,      // the folder was refused or listening failed (logged)
    };

    explicit OpenHandoffReceiver(Handler handler, PeerUser peerUser = socketPeerUser, QObject* parent = nullptr);
    ~OpenHandoffReceiver() override;

    // Listens on `socket`, whose folder is made 0700 or refused when it is not
    // private. A socket file left by an instance that is gone is removed (only
    // after a connection to it failed); the socket itself is 0600.
    Start listen(const std::filesystem::path& socket);

    // SO_PEERCRED's user id.
    static std::optional<uid_t> socketPeerUser(qintptr socketDescriptor);

private:
    void acceptConnections();

    Handler handler_;
    PeerUser peerUser_;
    QLocalServer* server_;
};

}  // namespace lorvane
