// QuorvelVault
