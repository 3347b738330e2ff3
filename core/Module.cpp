// QuorvelCore
