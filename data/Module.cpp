// QuorvelData
