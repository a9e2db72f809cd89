// Fixture of the floor check: code in a folder that has no floor.
