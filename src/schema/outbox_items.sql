-- Product outbox triggers, created again at every start.

CREATE TRIGGER IF NOT EXISTS sync_items_insert AFTER INSERT ON items
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('item',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_items_update AFTER UPDATE ON items
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('item',NEW.id,'upsert',COALESCE(NEW.updated_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_items_delete BEFORE DELETE ON items
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('item',OLD.id,'delete',datetime('now'),lower(hex(randomblob(16))));
END;
