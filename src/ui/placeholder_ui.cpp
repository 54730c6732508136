// Placeholder until the folder's own sources land.
