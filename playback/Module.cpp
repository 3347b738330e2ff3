// QuorvelPlayback
