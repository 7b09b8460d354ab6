-- Client outbox triggers limited to web clients: the form the schema script and the scope
-- migration create. The start-up replaces them with outbox_clients.sql.

CREATE TRIGGER IF NOT EXISTS sync_clients_insert AFTER INSERT ON clients
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1' AND NEW.client_scope='web'
BEGIN
  UPDATE sync_queue SET updated_at=COALESCE(NEW.updated_at,NEW.created_at,datetime('now')),status='pending',last_error=NULL,sync_id=lower(hex(randomblob(16)))
  WHERE entity_type='client' AND local_id=NEW.id AND operation='upsert' AND status IN ('pending','failed');
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  SELECT 'client',NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16)))
  WHERE NOT EXISTS (SELECT 1 FROM sync_queue WHERE entity_type='client' AND local_id=NEW.id AND operation='upsert' AND status IN ('pending','failed'));
END;

CREATE TRIGGER IF NOT EXISTS sync_clients_update AFTER UPDATE ON clients
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1' AND NEW.client_scope='web'
BEGIN
  UPDATE sync_queue SET updated_at=COALESCE(NEW.updated_at,datetime('now')),status='pending',last_error=NULL,sync_id=lower(hex(randomblob(16)))
  WHERE entity_type='client' AND local_id=NEW.id AND operation='upsert' AND status IN ('pending','failed');
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  SELECT 'client',NEW.id,'upsert',COALESCE(NEW.updated_at,datetime('now')),lower(hex(randomblob(16)))
  WHERE NOT EXISTS (SELECT 1 FROM sync_queue WHERE entity_type='client' AND local_id=NEW.id AND operation='upsert' AND status IN ('pending','failed'));
END;

CREATE TRIGGER IF NOT EXISTS sync_clients_delete BEFORE DELETE ON clients
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1' AND OLD.client_scope='web'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES('client',OLD.id,'delete',datetime('now'),lower(hex(randomblob(16))));
END;
