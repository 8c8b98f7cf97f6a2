// A program that does nothing and carries a version resource.
int main() { return 0; }
