// sources layer
