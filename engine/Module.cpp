// QuorvelEngine
