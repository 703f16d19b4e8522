// Keeps the tables library non-empty until its sources land.
