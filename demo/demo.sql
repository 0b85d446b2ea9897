-- A small shop: emptying it needs the referencing tables first.
PRAGMA foreign_keys = ON;
CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price NUMERIC NOT NULL);
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers (id), placed TEXT NOT NULL);
CREATE TABLE order_items (order_id INTEGER NOT NULL REFERENCES orders (id), product_id INTEGER NOT NULL REFERENCES products (id),
                          quantity INTEGER NOT NULL, PRIMARY KEY (order_id, product_id));
CREATE TABLE audit_log (id INTEGER PRIMARY KEY, happened TEXT NOT NULL, note TEXT);
CREATE VIEW order_totals AS
    SELECT o.id, SUM(i.quantity * p.price) AS total
    FROM orders o JOIN order_items i ON i.order_id = o.id JOIN products p ON p.id = i.product_id GROUP BY o.id;

INSERT INTO customers VALUES (1, 'Ada'), (2, 'Brook'), (3, 'Cyd');
INSERT INTO products VALUES (1, 'Bolt', 0.25), (2, 'Nut', 0.10), (3, 'Washer', 0.05);
INSERT INTO orders VALUES (1, 1, '2026-11-02'), (2, 2, '2026-11-05'), (3, 1, '2026-12-01');
INSERT INTO order_items VALUES (1, 1, 100), (1, 2, 100), (2, 3, 500), (3, 1, 20);
INSERT INTO audit_log (happened, note) VALUES ('2026-12-01', 'demo data loaded');
