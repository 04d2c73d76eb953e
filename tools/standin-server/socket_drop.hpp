#pragma once
// Cutting a client connection from inside a request handler. The HTTP library does not hand the
// socket to handlers, so the socket is found among the process's descriptors by its two ports.

namespace vantle::standin {

// Shuts down (both directions) the TCP connection between the given local and remote ports;
// returns false when no such connection is open in this process.
bool DropConnection(int local_port, int remote_port);

}  // namespace vantle::standin
