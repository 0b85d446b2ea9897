-- A small shop. Its tables reference each other, so emptying them works only
-- with the referencing tables first.
PRAGMA foreign_keys = ON;
BEGIN;
CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL UNIQUE);
CREATE TABLE addresses (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers (id),
                        city TEXT NOT NULL);
CREATE TABLE products (id INTEGER PRIMARY KEY, category_id INTEGER NOT NULL REFERENCES categories (id),
                       name TEXT NOT NULL, price NUMERIC NOT NULL);
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers (id),
                     address_id INTEGER NOT NULL REFERENCES addresses (id), placed TEXT NOT NULL);
CREATE TABLE order_items (order_id INTEGER NOT NULL REFERENCES orders (id),
                          product_id INTEGER NOT NULL REFERENCES products (id),
                          quantity INTEGER NOT NULL, PRIMARY KEY (order_id, product_id));
CREATE TABLE payments (id INTEGER PRIMARY KEY, order_id INTEGER NOT NULL REFERENCES orders (id),
                       amount NUMERIC NOT NULL, paid TEXT NOT NULL);
CREATE TABLE AuditLog (id INTEGER PRIMARY KEY, happened TEXT NOT NULL, note TEXT);
CREATE VIEW order_totals AS
    SELECT o.id AS order_id, SUM(i.quantity * p.price) AS total
    FROM orders o JOIN order_items i ON i.order_id = o.id JOIN products p ON p.id = i.product_id
    GROUP BY o.id;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO categories SELECT i, 'Category ' || i FROM n WHERE i <= 5;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO customers SELECT i, 'Customer ' || i, 'customer' || i || '@example.com' FROM n WHERE i <= 50;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO addresses SELECT i, (i - 1) % 50 + 1, 'City ' || (i % 7) FROM n WHERE i <= 60;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO products SELECT i, (i - 1) % 5 + 1, 'Product ' || i, round(i * 1.37, 2) FROM n WHERE i <= 40;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO orders SELECT i, (i - 1) % 50 + 1, (i - 1) % 50 + 1, date('2026-01-01', '+' || i || ' days')
FROM n WHERE i <= 120;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO order_items SELECT (i - 1) % 120 + 1, ((i - 1) / 120 * 13 + i) % 40 + 1, i % 9 + 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO payments SELECT i, i, round(i * 3.5, 2), date('2026-01-02', '+' || i || ' days') FROM n WHERE i <= 100;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO AuditLog SELECT i, date('2026-01-01', '+' || i || ' days'), 'demo event ' || i FROM n WHERE i <= 30;
COMMIT;
