"""Stand-in agent backend: a small HTTP server speaking the exchanges the daemon relies on."""
