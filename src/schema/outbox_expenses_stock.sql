-- Expense and stock-movement outbox triggers, created only when missing; they fire even while
-- the outbox is switched off. Stock movements have no updated_at, so updates take created_at.

CREATE TRIGGER IF NOT EXISTS sync_expenses_insert AFTER INSERT ON expenses
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('expense',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_expenses_update AFTER UPDATE ON expenses
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('expense',NEW.id,'upsert',COALESCE(NEW.updated_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_expenses_delete BEFORE DELETE ON expenses
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('expense',OLD.id,'delete',datetime('now'),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_stock_movements_insert AFTER INSERT ON stock_movements
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('stock_movement',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_stock_movements_update AFTER UPDATE ON stock_movements
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('stock_movement',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_stock_movements_delete BEFORE DELETE ON stock_movements
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('stock_movement',OLD.id,'delete',datetime('now'),lower(hex(randomblob(16))));
END;
