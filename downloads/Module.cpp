// QuorvelDownloads
