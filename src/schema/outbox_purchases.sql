-- Supplier and purchase outbox triggers, created only when missing. Supplier changes are
-- queued even while the outbox is switched off.

CREATE TRIGGER IF NOT EXISTS sync_suppliers_insert AFTER INSERT ON suppliers
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('supplier',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_suppliers_update AFTER UPDATE ON suppliers
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('supplier',NEW.id,'upsert',COALESCE(NEW.updated_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_suppliers_delete BEFORE DELETE ON suppliers
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('supplier',OLD.id,'delete',datetime('now'),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_purchase_orders_insert AFTER INSERT ON supplier_purchase_orders
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('purchase_order',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_purchase_orders_update AFTER UPDATE ON supplier_purchase_orders
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('purchase_order',NEW.id,'upsert',COALESCE(NEW.updated_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_purchase_receipts_insert AFTER INSERT ON supplier_purchase_receipts
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('purchase_receipt',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_supplier_invoices_insert AFTER INSERT ON supplier_invoices
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('supplier_invoice',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_supplier_payments_insert AFTER INSERT ON supplier_invoice_payments
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('supplier_payment',NEW.id,'upsert',datetime('now'),lower(hex(randomblob(16))));
END;
