-- Client outbox triggers as they stand after every start: every client insert, update and
-- delete is queued unless the outbox is switched off. The program's own rows (is_system 1: the
-- till's walk-in client, the purge's history client) belong to this computer and are never queued. Insert and update keep at most one
-- waiting upsert per client: a waiting (pending or failed) row is refreshed instead of adding one.

CREATE TRIGGER IF NOT EXISTS sync_clients_insert AFTER INSERT ON clients
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1' AND NEW.is_system=0
BEGIN
  UPDATE sync_queue SET updated_at=COALESCE(NEW.updated_at,NEW.created_at,datetime('now')),status='pending',last_error=NULL,sync_id=lower(hex(randomblob(16)))
  WHERE entity_type='client' AND local_id=NEW.id AND operation='upsert' AND status IN ('pending','failed');
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  SELECT 'client',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16)))
  WHERE NOT EXISTS (SELECT 1 FROM sync_queue WHERE entity_type='client' AND local_id=NEW.id AND operation='upsert' AND status IN ('pending','failed'));
END;

CREATE TRIGGER IF NOT EXISTS sync_clients_update AFTER UPDATE ON clients
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1' AND NEW.is_system=0
BEGIN
  UPDATE sync_queue SET updated_at=COALESCE(NEW.updated_at,datetime('now')),status='pending',last_error=NULL,sync_id=lower(hex(randomblob(16)))
  WHERE entity_type='client' AND local_id=NEW.id AND operation='upsert' AND status IN ('pending','failed');
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  SELECT 'client',NEW.id,'upsert',COALESCE(NEW.updated_at,datetime('now')),lower(hex(randomblob(16)))
  WHERE NOT EXISTS (SELECT 1 FROM sync_queue WHERE entity_type='client' AND local_id=NEW.id AND operation='upsert' AND status IN ('pending','failed'));
END;

CREATE TRIGGER IF NOT EXISTS sync_clients_delete BEFORE DELETE ON clients
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1' AND OLD.is_system=0
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('client',OLD.id,'delete',datetime('now'),lower(hex(randomblob(16))));
END;
