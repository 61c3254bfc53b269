DB_NAME = D
[node_a]
PORT = 7000
MAL_HOST = h1
[Node_B]
MAL_HOST = h2
