// Keeps the indexing library non-empty until its sources land.
